// Files dragged in from the desktop: the one way a surface takes them. Only a
// drag that carries files is accepted, so dragged text still drops into a
// field as usual; the innermost zone takes the files once and every zone
// around it lets go of its highlight.
import { useCallback, useMemo, useRef, useState, type DragEvent } from 'react';

export interface FileDropHandlers {
  onDragOver(e: DragEvent): void;
  onDragLeave(e: DragEvent): void;
  onDropCapture(): void;
  onDrop(e: DragEvent): void;
}

export interface FileDrop {
  /** True while files are held over the zone. */
  dragging: boolean;
  /** Spread onto the zone's element. */
  handlers: FileDropHandlers;
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

/** A drop zone for files; onFiles gets them only when at least one was dropped. */
export function useFileDrop(onFiles: (files: File[]) => void): FileDrop {
  const [dragging, setDragging] = useState(false);
  const take = useRef(onFiles);
  take.current = onFiles;
  const onDragOver = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    setDragging(true);
  }, []);
  // Moving onto a child of the zone is no leaving.
  const onDragLeave = useCallback((e: DragEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
  }, []);
  const onDropCapture = useCallback(() => setDragging(false), []);
  const onDrop = useCallback((e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    setDragging(false);
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (files.length) take.current(files);
  }, []);
  const handlers = useMemo(() => ({ onDragOver, onDragLeave, onDropCapture, onDrop }), [onDragOver, onDragLeave, onDropCapture, onDrop]);
  return { dragging, handlers };
}
