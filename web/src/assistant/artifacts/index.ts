// The assistant's artifacts: content readers, the store and the panel.
export * from './artifactContent';
export * from './artifactStore';
