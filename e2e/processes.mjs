// The processes of one end-to-end run, told apart by a line their
// environment carries: the harness marks each app it starts, the file
// runner each test file, and both find what is left of them this way.
import { readdirSync, readFileSync } from 'node:fs';

/**
 * The processes, zombies left out, whose environment holds `marker` (a
 * "NAME=value" line), each as { pid, name }.
 */
export function processesMarked(marker) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat[stat.lastIndexOf(')') + 2] === 'Z') continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(marker)) continue;
      found.push({ pid: Number(entry), name: readFileSync(`/proc/${entry}/comm`, 'utf8').trim() });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
