// Assignment workspaces and rubrics: the files the workspace pages, the
// marking engine and the assistant's tools read and write.
export * from './rubric';
export * from './compare';
export * from './markingRun';
export * from './workspaceState';
export * from './workspace';
export * from './belongs';
