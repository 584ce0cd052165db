// Seam: the persona's host in the workspace. It draws nothing; the persona
// surfaces feature fills in its event handling.
export function CompanionHost() {
  return null;
}
