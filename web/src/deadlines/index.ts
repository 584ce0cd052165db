// Deadlines, marks and the what-changed digest.
export * from './marks';
export * from './digest';
