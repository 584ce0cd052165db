// The document-extraction worker, started as a module worker by the workspace.
// Extraction itself arrives with the document readers; until then it answers
// a ping so the page can tell the worker loaded.
self.addEventListener('message', (event: MessageEvent<{ type?: string }>) => {
  if (event.data?.type === 'ping') self.postMessage({ type: 'pong' });
});
