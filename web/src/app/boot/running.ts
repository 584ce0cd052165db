// Imported first by the workspace's module: it runs once every file of that
// module's code has arrived and been read, before any of it runs, and marks
// that moment in the start-up timeline.
import { markBoot } from './firstPaint';

markBoot('arrived');
