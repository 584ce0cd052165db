// One notes-folder file in the document viewer, reached at "/document" with
// the file's path relative to the notes folder in the query key "path".
import { useSearchParams } from 'react-router';
import { Card, PageHeader } from '@/ui';
import { useOnBand } from '@/ui/theme';
import { DocumentViewer } from '@/parts/document-viewer/DocumentViewer';

/** A relative path of plain names, or null. */
export function plainPath(raw: string | null): string | null {
  const path = (raw ?? '').trim();
  if (!path || path.startsWith('/') || path.includes('\\')) return null;
  const parts = path.split('/');
  if (parts.some((p) => p === '' || p === '.' || p === '..')) return null;
  return path;
}

export default function DocumentPage() {
  const [params] = useSearchParams();
  const onBand = useOnBand();
  const path = plainPath(params.get('path'));
  const name = path ? path.slice(path.lastIndexOf('/') + 1) : 'File';
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader title={name} meta={path ?? undefined} onBand={onBand} />
      {path ? (
        <Card tier="standard">
          <DocumentViewer source={{ name, path }} />
        </Card>
      ) : (
        <Card tier="standard" className="max-w-[40rem]">
          <p className="text-body text-[var(--text-2)]">That file cannot be opened here.</p>
        </Card>
      )}
    </div>
  );
}
