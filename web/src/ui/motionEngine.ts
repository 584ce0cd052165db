// Loaded after first paint by lazyMotion.tsx.
export { domAnimation as default, animate } from 'motion/react';
