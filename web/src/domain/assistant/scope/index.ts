// Conversation scope, its material and the project folder tools.
export * from './scope';
export * from './material';
export * from './projectTools';
