import { modelDisplayName } from '@/domain/ai/policy/aiUse';

/** A model's display name without its leading "Claude". */
export function modelName(id: string): string {
  return modelDisplayName(id).replace(/^Claude\s*/, '');
}
