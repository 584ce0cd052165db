// The announcements sheet: every unit's recent posts, newest first, opened
// from the What changed card. Loaded only when first opened.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { useNavigate } from 'react-router';
import { useStudyData } from '@/domain/study';
import type { AnnouncementPost } from '@/domain/canvas';
import { settings } from '@/platform/routes/routes';
import { Button, IconButton, Skeleton, clockTime, cn, toneClasses, Sheet } from '@/ui';
import { dateLabel } from '@/domain/semester';

const CACHE_MS = 60_000;
const cache = new Map<string, { at: number; posts: AnnouncementPost[] }>();

type Load = { state: 'loading' } | { state: 'loaded'; posts: AnnouncementPost[]; failed: string[] } | { state: 'failed'; message: string };

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message || 'Canvas request failed';
  if (typeof error === 'string') return error || 'Canvas request failed';
  return 'Canvas did not answer';
}

export function postId(post: AnnouncementPost): string {
  return `${post.unit}:${post.posted ? post.posted.toISOString() : ''}|${post.title}`;
}

export function AnnouncementsSheet({ read, onClose }: { read: string; onClose: () => void }) {
  const study = useStudyData();
  const navigate = useNavigate();
  const codes = study.units.filter((u) => u.courseId).map((u) => u.code);
  const key = codes.join(',');
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const request = useRef(0);
  const closeRef = useRef<HTMLButtonElement>(null);
  const connected = study.live.canvasConfigured;

  useEffect(() => {
    if (!connected || codes.length === 0) return;
    const mine = ++request.current;
    const cached = cache.get(key);
    if (attempt === 0 && cached && Date.now() - cached.at < CACHE_MS) {
      setLoad({ state: 'loaded', posts: cached.posts, failed: [] });
      return;
    }
    setLoad({ state: 'loading' });
    void (async () => {
      try {
        const { announcementsFetch } = await import('@/domain/canvas/client');
        const result = await announcementsFetch(codes);
        if (request.current !== mine) return;
        if (result.failed.length === codes.length) {
          setLoad({ state: 'failed', message: 'Canvas request failed' });
          return;
        }
        if (result.failed.length === 0) cache.set(key, { at: Date.now(), posts: result.posts });
        setLoad({ state: 'loaded', posts: result.posts, failed: result.failed });
      } catch (error) {
        if (request.current === mine) setLoad({ state: 'failed', message: failureText(error) });
      }
    })();
    return () => {
      request.current += 1;
    };
    // The codes are named by their key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, connected, attempt]);

  const retry = () => setAttempt((a) => a + 1);
  const sorted = load.state === 'loaded' ? [...load.posts].sort((a, b) => (b.posted?.getTime() ?? -Infinity) - (a.posted?.getTime() ?? -Infinity)) : [];
  const unitsCount = new Set(codes).size;
  const meta = load.state === 'loaded' ? `${sorted.length} from ${unitsCount} unit${unitsCount === 1 ? '' : 's'}` : 'Canvas';

  let body;
  if (!connected) {
    body = (
      <div className="flex flex-col gap-2">
        <p className="text-body text-[var(--text-2)]">Announcements come from Canvas. Connect it to read them here.</p>
        <div>
          <Button variant="secondary" size="sm" onClick={() => navigate(settings())}>
            Open settings
          </Button>
        </div>
      </div>
    );
  } else if (codes.length === 0) {
    body = <p className="text-body text-[var(--text-2)]">No units yet, so there are no announcements to read.</p>;
  } else if (load.state === 'loading') {
    body = (
      <div className="flex flex-col gap-3" aria-busy="true">
        <Skeleton className="h-20" />
        <Skeleton className="h-20" />
        <Skeleton className="h-20" />
      </div>
    );
  } else if (load.state === 'failed') {
    body = (
      <div role="alert" className="flex flex-col gap-2">
        <p className="text-body-strong text-[var(--warn)]">Announcements did not load</p>
        <p className="text-body text-[var(--text-2)]">{`${load.message}. Check your Canvas token in Settings, then retry.`.replace('.. ', '. ')}</p>
        <div>
          <Button variant="secondary" size="sm" onClick={retry}>
            Retry
          </Button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-4">
        {load.failed.length > 0 && (
          <p className="text-small text-[var(--warn)]">
            {`Could not read ${load.failed.join(', ')}.`}{' '}
            <Button variant="text" size="xs" onClick={retry}>
              Retry
            </Button>
          </p>
        )}
        {sorted.length === 0 && load.failed.length === 0 && <p className="text-body text-[var(--text-2)]">Your units have not posted any announcements.</p>}
        {sorted.map((post) => {
          const id = postId(post);
          const chosen = read === id;
          return (
            <article
              key={id}
              ref={(el) => (chosen ? el?.scrollIntoView({ block: 'start' }) : undefined)}
              className={cn('flex flex-col gap-1.5 rounded-[var(--radius)] p-3', chosen ? 'bg-[var(--action-tint)]' : 'bg-[var(--surface-2)]')}
            >
              <p className="flex items-center gap-2 text-small text-[var(--text-3)]">
                <span aria-hidden className={cn('size-2 rounded-full', toneClasses(study.unitTone(post.unit), 'dot'))} />
                {post.unit} · {post.posted ? `${dateLabel(post.posted, study.today)}, ${clockTime(post.posted)}` : 'Date not given'}
              </p>
              <h3 className="text-body-strong text-[var(--ink)]">{post.title}</h3>
              {post.body.length > 0 ? post.body.map((p, i) => <p key={i} className="text-body text-[var(--text-2)]">{p}</p>) : <p className="text-body text-[var(--text-3)]">No text in this one.</p>}
            </article>
          );
        })}
      </div>
    );
  }

  return (
    <Sheet ariaModal overWindow labelledBy="announcements-title" onClose={onClose} initialFocus={closeRef} className="z-50 w-[min(32rem,100vw)] p-6 shadow-[var(--shadow-card)]">
        <header className="flex items-start justify-between gap-3">
          <div>
            <h2 id="announcements-title" className="text-section text-[var(--ink)]">
              Announcements
            </h2>
            <p className="text-small text-[var(--text-3)]">{meta}</p>
          </div>
          <IconButton ref={closeRef} label="Close" variant="ghost" size="icon-sm" onClick={onClose}>
            <X className="size-4" />
          </IconButton>
        </header>
        {body}
    </Sheet>
  );
}
