// Seam: the persona's host in the workspace.
export { CompanionHost } from '@/companion/host/CompanionHost';
