// The conversation of the workspace window and its provider.
export * from './conversation';
export { AssistantProvider, useAssistant, type AssistantValue } from './AssistantProvider';
