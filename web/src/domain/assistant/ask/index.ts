// The assistant ask, the one entry point through which features ask the model.
export {
  ask,
  setAskEnv,
  shellAskEnv,
  toAssistantError,
  SendDeclined,
  MAX_TURNS,
  TOO_MANY_STEPS,
  REFUSED,
  type AskEnv,
  type AskRequest,
  type AskResult,
  type AskProgress,
  type PlacedCitation,
  type TraceEntry,
} from './ask';
export type { AskScope, ArtifactView } from './neighbours';
export { AssistantError, ClaudeApiError, ProposalError } from '@/domain/ai/claude/errors';
export { toolList } from '../tools/catalog';
export { runTool, ToolError } from '../tools/runner';
export { readProposal, cardQuestion, acceptProposal, type Proposal, type Accepted } from '../tools/proposals';
