// The conversation state the shell reads, from its owning feature.
export { AssistantProvider, useAssistant, type AssistantValue, type AssistantRequest } from '@/assistant/conversation';
