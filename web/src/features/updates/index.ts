export { UpdateBanner } from './UpdateBanner';
export { UpdatesCard } from './UpdatesCard';
export { useUpdater } from './useUpdater';
export { checkForUpdate, downloadUpdate, restartToUpdate, dismissUpdate } from './flow';
