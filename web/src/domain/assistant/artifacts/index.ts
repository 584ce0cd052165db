// The assistant's artifacts: content readers, the store and the safe views (the panel is the chat's).
export * from './artifactContent';
export * from './artifactStore';
export * from './pageSanitiser';
export * from './SafeMarkdown';
