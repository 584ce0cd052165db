// The workspace root. Providers, routes and the shell layout join it as the
// features that own them arrive.
export function WorkspaceRoot() {
  return (
    <main className="flex h-full flex-col items-center justify-center gap-3 bg-[var(--surface)] text-[var(--ink)]">
      <img src="/tessel-logo.png" alt="" width={56} height={56} className="rounded-xl bg-white p-1 shadow-sm" />
      <h1 className="font-serif text-4xl font-semibold tracking-tight">Tessel</h1>
      <p className="text-sm text-[var(--muted)]">Your study workspace is getting ready.</p>
    </main>
  );
}
