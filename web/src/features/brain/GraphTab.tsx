// The graph tab: the notes folder's wiki links as a force layout on a canvas,
// clustered by top folder, beside the list of the most linked notes. The
// layout library loads only when this tab first opens.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { Simulation, SimulationLinkDatum, SimulationNodeDatum } from 'd3-force';
import { getIndex } from '@/domain/notes';
import { Button, Card, EmptyState, SectionHeader, Skeleton } from '@/ui';
import { buildGraph, graphInputOf, groupSizes, mostLinked, nodeRadius, shortTitle, type GraphData, type GraphNode } from './graphModel';
import { plural } from './noteRules';

const LINK_DISTANCE = 46;
const LINK_STRENGTH = 0.5;
const CHARGE = -130;
const CHARGE_MAX = 340;
const GROUP_PULL = 0.11;
const ALPHA_DECAY = 0.035;
const ALPHA_STOP = 0.02;
const SLICE_MS = 8;
const LABELLED = 26;
const ZOOM_MIN = 0.25;
const ZOOM_MAX = 4;
const ZOOM_STEP = 1.12;
const FIT_MIN = 0.3;
const FIT_MAX = 1.4;
const FIT_MARGIN = 88;
const DEFAULT_SIZE = { width: 720, height: 460 };

type SimNode = GraphNode & SimulationNodeDatum & { cx: number; cy: number };
type SimLink = SimulationLinkDatum<SimNode>;

export interface GraphState {
  data: GraphData | null;
  error: string | null;
  loading: boolean;
}

/** Builds the graph from the index the first time it is asked for, and again on retry. */
export function useGraph(active: boolean, hasFolder: boolean, unitCodes: readonly string[]): GraphState & { retry: () => void } {
  const [state, setState] = useState<GraphState>({ data: null, error: null, loading: false });
  const [attempt, setAttempt] = useState(0);
  const started = useRef(-1);
  const codes = unitCodes.join(',');
  useEffect(() => {
    if (!active || !hasFolder || started.current === attempt) return;
    started.current = attempt;
    let live = true;
    let settled = false;
    setState({ data: null, error: null, loading: true });
    getIndex()
      .then((index) => buildGraph(graphInputOf(index), codes ? codes.split(',') : []))
      .then(
        (data) => {
          settled = true;
          if (live) setState({ data, error: null, loading: false });
        },
        (e: unknown) => {
          settled = true;
          if (live) setState({ data: null, error: e instanceof Error ? e.message : String(e), loading: false });
        },
      );
    return () => {
      live = false;
      // A build cut short is started again; a finished one stands until Retry.
      if (!settled && started.current === attempt) started.current = -1;
    };
  }, [active, hasFolder, attempt, codes]);
  return { ...state, retry: () => setAttempt((n) => n + 1) };
}

interface Colours {
  link: string;
  linkHot: string;
  node: string;
  nodeHot: string;
  label: string;
  group: string;
  halo: string;
}

function readColours(el: Element): Colours {
  const style = getComputedStyle(el);
  const v = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    link: v('--text-3', '#a1a1aa'),
    linkHot: v('--text-2', '#52525b'),
    node: v('--text-3', '#a1a1aa'),
    nodeHot: v('--ink', '#18181b'),
    label: v('--text-2', '#52525b'),
    group: v('--text-3', '#71717a'),
    halo: v('--surface', '#ffffff'),
  };
}

interface GraphScene {
  view: { scale: number; x: number; y: number };
  nodes: readonly SimNode[];
  links: readonly SimLink[];
  hot: SimNode | null;
  open: string | null;
  labelled: ReadonlySet<string>;
}

/** Paints the graph: links, group names, notes, and the labels of the busiest, hovered and open notes. */
function drawGraph(canvas: HTMLCanvasElement, { view, nodes, links, hot, open, labelled }: GraphScene): void {
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const colours = readColours(canvas);
  const ratio = window.devicePixelRatio || 1;
  const { width, height } = canvas.getBoundingClientRect();
  const w = width || DEFAULT_SIZE.width;
  const h = height || DEFAULT_SIZE.height;
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const { scale, x, y } = view;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.setTransform(ratio * scale, 0, 0, ratio * scale, ratio * x, ratio * y);
  for (const link of links) {
    const s = link.source as SimNode;
    const t = link.target as SimNode;
    const lit = hot !== null && (s === hot || t === hot);
    ctx.strokeStyle = lit ? colours.linkHot : colours.link;
    ctx.globalAlpha = lit ? 1 : 0.5;
    ctx.lineWidth = (lit ? 1.6 : 0.8) / scale;
    ctx.beginPath();
    ctx.moveTo(s.x ?? 0, s.y ?? 0);
    ctx.lineTo(t.x ?? 0, t.y ?? 0);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  // Group names above each group's topmost note.
  const tops = new Map<string, { node: SimNode; count: number }>();
  for (const n of nodes) {
    const top = tops.get(n.group);
    if (!top) tops.set(n.group, { node: n, count: 1 });
    else {
      top.count += 1;
      if ((n.y ?? 0) < (top.node.y ?? 0)) top.node = n;
    }
  }
  ctx.font = `600 ${10 / scale}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.fillStyle = colours.group;
  for (const [group, { node, count }] of tops) {
    if (count < 2) continue;
    ctx.fillText(group.toUpperCase(), node.x ?? 0, (node.y ?? 0) - nodeRadius(node.degree) - 10 / scale);
  }
  for (const n of nodes) {
    const big = n.id === open || n === hot;
    ctx.fillStyle = big ? colours.nodeHot : colours.node;
    ctx.beginPath();
    ctx.arc(n.x ?? 0, n.y ?? 0, nodeRadius(n.degree) + (big ? 2 : 0), 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.font = `${11 / scale}px system-ui, sans-serif`;
  for (const n of nodes) {
    const show = n.id === open || n === hot || (scale > 0.55 && labelled.has(n.id));
    if (!show) continue;
    const ty = (n.y ?? 0) + nodeRadius(n.degree) + 12 / scale;
    ctx.lineWidth = 3 / scale;
    ctx.strokeStyle = colours.halo;
    ctx.strokeText(shortTitle(n.title), n.x ?? 0, ty);
    ctx.fillStyle = n === hot || n.id === open ? colours.nodeHot : colours.label;
    ctx.fillText(shortTitle(n.title), n.x ?? 0, ty);
  }
}

/** Starts each note beside its group's centre, the groups spaced round a circle. */
function seedNodes(data: GraphData, width: number, height: number): SimNode[] {
  const radius = Math.max(120, 0.72 * Math.min(width / 2, height / 2));
  const centres = new Map<string, { x: number; y: number }>();
  data.groups.forEach((g, i) => {
    const angle = (2 * Math.PI * i) / data.groups.length - Math.PI / 2;
    centres.set(g, { x: width / 2 + radius * Math.cos(angle), y: height / 2 + radius * Math.sin(angle) });
  });
  return data.nodes.map((n, i) => {
    const c = centres.get(n.group) ?? { x: width / 2, y: height / 2 };
    const angle = i * 2.399963;
    return { ...n, cx: c.x, cy: c.y, x: c.x + 24 * Math.cos(angle), y: c.y + 24 * Math.sin(angle) };
  });
}

/** The view that fits every note into a box of this size. */
function fitView(nodes: readonly SimNode[], w: number, h: number): { scale: number; x: number; y: number } | null {
  if (nodes.length === 0) return null;
  let minX = Infinity;
  let maxX = -Infinity;
  let minY = Infinity;
  let maxY = -Infinity;
  for (const n of nodes) {
    minX = Math.min(minX, n.x ?? 0);
    maxX = Math.max(maxX, n.x ?? 0);
    minY = Math.min(minY, n.y ?? 0);
    maxY = Math.max(maxY, n.y ?? 0);
  }
  const scale = Math.min(FIT_MAX, Math.max(FIT_MIN, Math.min((w - FIT_MARGIN) / Math.max(1, maxX - minX), (h - FIT_MARGIN) / Math.max(1, maxY - minY))));
  return { scale, x: w / 2 - scale * ((minX + maxX) / 2), y: h / 2 - scale * ((minY + maxY) / 2) };
}

/** The note under a point of the graph, if any. */
function nodeNear(nodes: readonly SimNode[], scale: number, wx: number, wy: number): SimNode | null {
  let best: SimNode | null = null;
  let bestD = Infinity;
  for (const n of nodes) {
    const d = Math.hypot((n.x ?? 0) - wx, (n.y ?? 0) - wy);
    if (d <= nodeRadius(n.degree) + 5 / scale && d < bestD) {
      best = n;
      bestD = d;
    }
  }
  return best;
}

/** Gives the canvas's pixels back when the tab goes, and redraws when the theme or window changes. */
function useCanvasHousekeeping(canvasRef: RefObject<HTMLCanvasElement | null>, drawRef: RefObject<() => void>) {
  // The canvas's pixels are given back when the tab goes, not when the page's
  // garbage is next collected.
  useEffect(() => {
    const canvas = canvasRef.current;
    return () => {
      if (canvas) canvas.width = canvas.height = 0;
    };
  }, [canvasRef]);

  // Colours follow the theme and the system appearance.
  useEffect(() => {
    const redraw = () => drawRef.current();
    const media = window.matchMedia?.('(prefers-color-scheme: dark)');
    media?.addEventListener?.('change', redraw);
    const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(redraw);
    observer?.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'data-theme', 'style'] });
    window.addEventListener('resize', redraw);
    return () => {
      media?.removeEventListener?.('change', redraw);
      observer?.disconnect();
      window.removeEventListener('resize', redraw);
    };
  }, [drawRef]);
}

interface GraphRefs {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  view: RefObject<{ scale: number; x: number; y: number }>;
  nodesRef: RefObject<SimNode[]>;
  simRef: RefObject<Simulation<SimNode, SimLink> | null>;
  hoverRef: RefObject<SimNode | null>;
  drawRef: RefObject<() => void>;
  restartRef: RefObject<() => void>;
}

/** Pointer and wheel on the graph: hover a note, click to open it, drag a note or the view, scroll to zoom. */
function useGraphPointer({ canvasRef, view, nodesRef, simRef, hoverRef, drawRef, restartRef }: GraphRefs, setHover: (node: SimNode | null) => void, onOpen: (path: string) => void) {
  const toWorld = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    const { scale, x, y } = view.current;
    return { px: e.clientX - r.left, py: e.clientY - r.top, wx: (e.clientX - r.left - x) / scale, wy: (e.clientY - r.top - y) / scale };
  };
  const nodeAt = (wx: number, wy: number): SimNode | null => nodeNear(nodesRef.current, view.current.scale, wx, wy);

  const press = useRef<{ node: SimNode | null; sx: number; sy: number; moved: boolean; vx: number; vy: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const { px, py, wx, wy } = toWorld(e);
    press.current = { node: nodeAt(wx, wy), sx: px, sy: py, moved: false, vx: view.current.x, vy: view.current.y };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const { px, py, wx, wy } = toWorld(e);
    const p = press.current;
    if (!p) {
      const found = nodeAt(wx, wy);
      if (found !== hoverRef.current) {
        hoverRef.current = found;
        setHover(found);
        drawRef.current();
      }
      return;
    }
    if (Math.hypot(px - p.sx, py - p.sy) > 3) p.moved = true;
    if (!p.moved) return;
    if (p.node) {
      p.node.fx = wx;
      p.node.fy = wy;
      const sim = simRef.current;
      if (sim) {
        if (sim.alpha() < 0.12) sim.alpha(0.12);
        restartRef.current();
      }
    } else {
      view.current = { ...view.current, x: p.vx + px - p.sx, y: p.vy + py - p.sy };
    }
    drawRef.current();
  };
  const onPointerUp = () => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    if (p.node && !p.moved) onOpen(p.node.id);
    if (p.node) {
      p.node.fx = null;
      p.node.fy = null;
    }
  };
  const onWheel = (e: React.WheelEvent<HTMLCanvasElement>) => {
    const { px, py } = toWorld(e);
    const { scale, x, y } = view.current;
    const next = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, e.deltaY < 0 ? scale * ZOOM_STEP : scale / ZOOM_STEP));
    view.current = { scale: next, x: px - ((px - x) / scale) * next, y: py - ((py - y) / scale) * next };
    drawRef.current();
  };
  const onPointerLeave = () => {
    if (!press.current && hoverRef.current) {
      hoverRef.current = null;
      setHover(null);
      drawRef.current();
    }
  };
  return { onPointerDown, onPointerMove, onPointerUp, onPointerLeave, onWheel };
}

export function GraphCanvas({ data, openPath, onOpen }: { data: GraphData; openPath: string | null; onOpen: (path: string) => void }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [settling, setSettling] = useState(true);
  const [hover, setHover] = useState<SimNode | null>(null);
  const view = useRef({ scale: 1, x: 0, y: 0 });
  const nodesRef = useRef<SimNode[]>([]);
  const linksRef = useRef<SimLink[]>([]);
  const simRef = useRef<Simulation<SimNode, SimLink> | null>(null);
  const hoverRef = useRef<SimNode | null>(null);
  const openRef = useRef(openPath);
  openRef.current = openPath;
  const drawRef = useRef<() => void>(() => undefined);
  const restartRef = useRef<() => void>(() => undefined);
  const labelled = useMemo(() => new Set(mostLinked(data, LABELLED).map((n) => n.id)), [data]);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    drawGraph(canvas, { view: view.current, nodes: nodesRef.current, links: linksRef.current, hot: hoverRef.current, open: openRef.current, labelled });
  }, [labelled]);
  drawRef.current = draw;

  useEffect(() => {
    let live = true;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    const canvas = canvasRef.current;
    const rect = canvas?.getBoundingClientRect();
    const width = rect && rect.width > 0 ? rect.width : DEFAULT_SIZE.width;
    const height = rect && rect.height > 0 ? rect.height : DEFAULT_SIZE.height;
    const nodes = seedNodes(data, width, height);
    const links: SimLink[] = data.links.map((l) => ({ source: l.source, target: l.target }));
    nodesRef.current = nodes;
    linksRef.current = [];
    view.current = { scale: 1, x: 0, y: 0 };
    setSettling(true);

    const fit = () => {
      const r = canvasRef.current?.getBoundingClientRect();
      const fitted = fitView(nodes, r && r.width > 0 ? r.width : width, r && r.height > 0 ? r.height : height);
      if (fitted) view.current = fitted;
    };

    void import('d3-force').then((d3) => {
      if (!live) return;
      const sim = d3
        .forceSimulation<SimNode, SimLink>(nodes)
        .force('link', d3.forceLink<SimNode, SimLink>(links).id((n) => n.id).distance(LINK_DISTANCE).strength(LINK_STRENGTH))
        .force('charge', d3.forceManyBody<SimNode>().strength(CHARGE).distanceMax(CHARGE_MAX))
        .force('collide', d3.forceCollide<SimNode>((n) => nodeRadius(n.degree) + 3))
        .force('x', d3.forceX<SimNode>((n) => n.cx).strength(GROUP_PULL))
        .force('y', d3.forceY<SimNode>((n) => n.cy).strength(GROUP_PULL))
        .alphaDecay(ALPHA_DECAY)
        .stop();
      simRef.current = sim;
      linksRef.current = links;
      let fitted = false;
      const slice = () => {
        if (!live) return;
        const until = performance.now() + SLICE_MS;
        while (sim.alpha() > ALPHA_STOP && performance.now() < until) sim.tick();
        const done = sim.alpha() <= ALPHA_STOP;
        if (done && !fitted) {
          fitted = true;
          fit();
          setSettling(false);
        }
        if (!reduced || done) drawRef.current();
        if (!done) {
          if (reduced) timer = setTimeout(slice, 0);
          else frame = requestAnimationFrame(slice);
        }
      };
      restartRef.current = () => {
        if (sim.alpha() > ALPHA_STOP) {
          cancelAnimationFrame(frame);
          frame = requestAnimationFrame(slice);
        }
      };
      slice();
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      if (timer) clearTimeout(timer);
      // Let the simulation, its nodes and the closures over them go with the tab.
      simRef.current?.stop();
      simRef.current = null;
      restartRef.current = () => undefined;
      nodesRef.current = [];
      linksRef.current = [];
    };
  }, [data]);

  useCanvasHousekeeping(canvasRef, drawRef);

  useEffect(() => drawRef.current(), [openPath]);

  const { onPointerDown, onPointerMove, onPointerUp, onPointerLeave, onWheel } = useGraphPointer({ canvasRef, view, nodesRef, simRef, hoverRef, drawRef, restartRef }, setHover, onOpen);

  const connected = data.nodes.filter((n) => n.degree > 0).length;
  const caption =
    `${plural(data.nodes.length, 'note', 'notes')}, ${plural(data.links.length, 'link', 'links')}, ${connected} connected. Click a note to open it, drag to move it, scroll to zoom.` +
    (data.omitted > 0 ? ` ${data.omitted} least linked notes are not shown.` : '') +
    (settling ? ' Settling…' : '');
  return (
    <div className="flex flex-col gap-2">
      <div className="relative">
        <canvas
          ref={canvasRef}
          role="img"
          aria-label={`Note graph: ${plural(data.nodes.length, 'note', 'notes')}, ${plural(data.links.length, 'link', 'links')}, ${plural(data.groups.length, 'cluster', 'clusters')}`}
          className="block h-[460px] w-full cursor-grab touch-none rounded-md bg-[var(--surface-2)]"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerLeave={onPointerLeave}
          onWheel={onWheel}
        />
        {hover && <div className="pointer-events-none absolute left-3 top-3 rounded-md bg-[var(--surface)] px-2 py-1 text-small text-[var(--ink)] shadow">{hover.title}</div>}
      </div>
      <p className="text-small text-[var(--text-2)]" data-testid="graph-caption">
        {caption}
      </p>
    </div>
  );
}

export function GraphTab({
  graph,
  hasFolder,
  openPath,
  onOpen,
}: {
  graph: GraphState & { retry: () => void };
  hasFolder: boolean;
  openPath: string | null;
  onOpen: (path: string) => void;
}) {
  const { data, error, loading } = graph;
  const sizes = data ? groupSizes(data) : [];
  const top = data ? mostLinked(data) : [];
  return (
    <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-12">
      <Card tier="standard" className="flex flex-col gap-3 lg:col-span-8">
        <SectionHeader title="Graph" />
        {!hasFolder ? (
          <EmptyState title="No graph yet" body="Choose your notes folder in Settings to see your notes as a graph." />
        ) : error ? (
          <EmptyState title="The graph could not be built" body={error} action={<Button onClick={graph.retry}>Retry</Button>} />
        ) : loading || !data ? (
          <Skeleton className="h-[460px] w-full" />
        ) : data.nodes.length === 0 ? (
          <EmptyState title="Nothing linked yet" body="Add a wikilink between two of your notes and they show up here." />
        ) : (
          <>
            <GraphCanvas data={data} openPath={openPath} onOpen={onOpen} />
            <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]" aria-label="Clusters">
              <span className="text-[var(--text-3)]">Clusters</span>
              {sizes.slice(0, 10).map((s) => (
                <span key={s.group} className="rounded-md bg-[var(--surface-2)] px-2 py-0.5">
                  {s.group} {s.size}
                </span>
              ))}
              {sizes.length > 10 && <span>{sizes.length - 10} more</span>}
            </div>
          </>
        )}
      </Card>
      <Card tier="standard" className="flex flex-col gap-3 lg:col-span-4">
        <SectionHeader title="Most linked" meta={data ? plural(data.groups.length, 'cluster', 'clusters') : undefined} />
        {!hasFolder ? (
          <EmptyState title="No notes yet" body="Choose your notes folder in Settings to see which notes you link to most." />
        ) : loading || (!data && !error) ? (
          <Skeleton className="h-40 w-full" />
        ) : top.length === 0 ? (
          <EmptyState title="Nothing linked yet" body="Your most linked notes appear here once your notes link to each other." />
        ) : (
          <ul className="flex flex-col">
            {top.map((n) => (
              <li key={n.id}>
                <button type="button" onClick={() => onOpen(n.id)} className="flex w-full items-center justify-between gap-2 rounded-md px-2 py-1.5 text-left hover:bg-[var(--hover)]">
                  <span className="min-w-0 flex-1 truncate text-body text-[var(--ink)]">{n.title}</span>
                  <span className="shrink-0 text-small text-[var(--text-3)]">{n.group}</span>
                  <span className="w-6 shrink-0 text-right text-small tabular-nums text-[var(--text-2)]">{n.degree}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
    </div>
  );
}
