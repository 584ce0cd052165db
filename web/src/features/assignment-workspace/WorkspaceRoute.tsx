// "/units/:code/assessments/:id": the id is a workspace folder, or an
// assessment of the unit. An assessment opens the workspace that belongs to
// it, and one is made from the assessment when there is none yet.
import { useEffect, useState } from 'react';
import { Navigate, useLocation, useNavigate, useParams } from 'react-router';
import { createWorkspace, listWorkspaces, ASSIGNMENTS } from '@/domain/assignments/workspace';
import { workspaceOfAssessment } from '@/domain/assignments/belongs';
import { unitAssessments } from '@/platform/routes/routes';
import { useStudyDataIfAny } from '@/domain/study/StudyDataProvider';
import { WorkspacePage, COULD_NOT_OPEN, MOVED } from './WorkspacePage';

export function isWorkspaceId(id: string): boolean {
  const parts = id.split('/');
  return parts.length === 3 && parts[1] === ASSIGNMENTS && parts.every((p) => p !== '' && p !== '.' && p !== '..');
}

export function WorkspaceRoute() {
  const { code = '', id } = useParams();
  const navigate = useNavigate();
  const location = useLocation();
  const study = useStudyDataIfAny();
  const [problem, setProblem] = useState<string | null>(null);
  const decoded = id ? safeDecode(id) : '';
  const workspace = isWorkspaceId(decoded);
  const assessment = !workspace ? (study?.assessments ?? []).find((a) => a.id === decoded && a.unit.toUpperCase() === code.toUpperCase()) : undefined;
  const waiting = !workspace && !assessment && study?.live.state === 'syncing';

  useEffect(() => {
    if (workspace || !assessment) return;
    let live = true;
    (async () => {
      const list = await listWorkspaces(code);
      let hit = workspaceOfAssessment(list, assessment);
      if (!hit) {
        const course = assessment.id.includes(':') ? assessment.id.split(':')[0] : '';
        hit = await createWorkspace(code, assessment.name, {
          id: assessment.id,
          courseId: course || undefined,
          name: assessment.name,
          due: assessment.due ?? undefined,
          weight: assessment.weight ?? undefined,
          url: assessment.url ?? undefined,
        });
      }
      if (live) navigate(`${unitAssessments(code, hit.id)}${location.search}`, { replace: true });
    })().catch((e: unknown) => live && setProblem(`The workspace was not made: ${e instanceof Error ? e.message : String(e)}. Check the notes folder in Settings.`));
    return () => {
      live = false;
    };
  }, [workspace, assessment, code, navigate, location.search]);

  if (!id) return <Navigate to={unitAssessments(code)} replace />;
  const close = () => navigate(unitAssessments(code));
  if (workspace) return <WorkspacePage key={decoded} id={decoded} onClose={close} />;
  if (problem || (!assessment && !waiting)) {
    return (
      <div className="flex flex-col gap-3 p-6" role="alert">
        <h1 className="text-title">{COULD_NOT_OPEN}</h1>
        <p className="text-[var(--text-2)]">{problem ?? MOVED}</p>
        <button type="button" className="self-start underline" onClick={close}>
          All assessments
        </button>
      </div>
    );
  }
  return <p className="p-6 text-[var(--text-2)]">Starting</p>;
}

function safeDecode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}
