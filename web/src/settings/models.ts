import { modelDisplayName } from '@/assistant/policy/aiUse';

/** A model's display name without its leading "Claude". */
export function modelName(id: string): string {
  return modelDisplayName(id).replace(/^Claude\s*/, '');
}
