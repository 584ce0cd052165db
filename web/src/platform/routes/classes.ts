// Reading class titles.
import type { Stream } from './routes';

const LECTURE = /\blectures?\b/i;
const TUTORIAL = /\b(tutorials?|tutes?|workshops?|practicals?|pracs?|labs?|laboratory|laboratories)\b/i;

/** "lecture" or "tutorial" when the title reads as exactly one of them. */
export function classStream(title: string): Stream | null {
  const lecture = LECTURE.test(title);
  const tutorial = TUTORIAL.test(title);
  if (lecture && !tutorial) return 'lecture';
  if (tutorial && !lecture) return 'tutorial';
  return null;
}
