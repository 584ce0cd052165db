// The assistant's artifacts: content readers, the store and the panel.
export * from './artifactContent';
export * from './artifactStore';
export * from './pageSanitiser';
export * from './SafeMarkdown';
export * from './ArtifactPanel';
