// The conversation of the workspace window and its provider.
export * from './conversation';
export { AssistantProvider } from './AssistantProvider';
export { useAssistant, type AssistantValue } from './context';
