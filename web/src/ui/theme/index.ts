export * from './themeStore';
export * from './ThemeProvider';
export * from './accent';
export * from './band';
