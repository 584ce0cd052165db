// The badge of an assessment's AI rule: the policy's rule for it when one is
// stored, else the assessment's own outline value.
import { Badge, type BadgeVariant } from '@/ui';
import { RULE_BADGE, ruleOf, usePolicy, type RuleLevel } from '@/domain/ai/policy/aiPolicy';

const VARIANT: Record<RuleLevel, BadgeVariant> = {
  'not-allowed': 'urgent',
  limited: 'warn',
  'allowed-acknowledge': 'good',
  allowed: 'good',
  unknown: 'neutral',
};

export function AiUseBadge({ assessment }: { assessment: { id: string; ai?: unknown } }) {
  usePolicy(); // follows rule changes, from this window or another
  const rule = ruleOf(assessment.id, assessment.ai);
  return <Badge variant={VARIANT[rule]}>{RULE_BADGE[rule]}</Badge>;
}
