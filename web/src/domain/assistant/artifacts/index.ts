// The assistant's artifacts: content readers, the store, the page sanitiser and the Markdown reader (the panel and the views are the chat's).
export * from './artifactContent';
export * from './artifactStore';
export * from './pageSanitiser';
export * from './markdown';
export * from './markdownCuts';
