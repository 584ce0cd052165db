// Deleting a set: the file goes, and with it the review history of cards no
// other set or cards.md file still uses.
import { forget, keysToForget, readStore, writeStore } from './schedule';
import { reviseSources } from './sources';
import { deleteSet } from './studySets';
import type { StudySet } from './types';

/**
 * Deletes a set and forgets the review history of its cards, except card keys
 * that another set or a cards.md file still uses.
 */
export async function deleteSetAndForget(set: StudySet, today: string): Promise<void> {
  if (!set.path) return;
  const { sets, legacy } = await reviseSources(today);
  const keys = keysToForget(set, { sets: sets.filter((s) => s.path !== set.path), legacy }, today);
  await deleteSet(set.path);
  // A store that cannot be written keeps those schedules: nothing the student
  // has is lost, and they apply again only if the same cards come back.
  writeStore(forget(readStore(), keys));
}
