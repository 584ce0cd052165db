export function AiSection() {
  return null;
}
export function MemorySection() {
  return null;
}
