import { describe, expect, it } from 'vitest';
import { act, render, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { StudyDataProvider } from '@/domain/study';
import { legacyPath, mappedOrSame } from '@/platform/routes/legacy';
import { CatchAll } from './CatchAll';
import { deadlines, pageWidth, revise, settings, unitAssessments, unitWeeks, brain, pim, withQuery } from '@/platform/routes/routes';

describe('legacy path mapping', () => {
  const lectureNow = { currentClass: { unit: 'ABCD1234', week: 5, stream: 'lecture' as const } };
  it.each([
    ['/', undefined, '/today'],
    ['', undefined, '/today'],
    ['/assignments?id=42', undefined, '/deadlines?id=42'],
    ['/assignments/', undefined, '/deadlines'],
    ['/privacy?x=1', undefined, '/settings/privacy?x=1'],
    ['/settings', undefined, '/settings/connections'],
    ['/settings/general', undefined, null],
    ['/settings/nope', undefined, '/settings/connections'],
    ['/marks', undefined, '/units'],
    ['/library?x=1', undefined, '/units?x=1'],
    ['/inbox', undefined, '/today'],
    ['/ask?q=hi', undefined, '/pim?q=hi'],
    ['/study?tab=revise&unit=abcd1234&x=1', undefined, '/revise?unit=ABCD1234&x=1'],
    ['/study?tab=assignments&workspace=ABCD1234/Essay', undefined, '/units/ABCD1234/assessments/ABCD1234%2FEssay'],
    ['/study?tab=assignments&workspace=Essays/One', undefined, '/deadlines'],
    ['/study?tab=elsewhere', undefined, '/units'],
    ['/study?tab=notes&unit=abcd1234&week=3&stream=tutorial', undefined, '/units/ABCD1234/weeks/3?stream=tutorial'],
    ['/study?unit=nope1&tab=home', undefined, '/units'],
    ['/study/revise?unit=xyz&tab=cards', undefined, '/revise?unit=XYZ&tab=cards'],
    ['/lecture?unit=abcd1234&week=3&stream=tutorial', undefined, '/units/ABCD1234/weeks/3?stream=tutorial'],
    ['/lecture?unit=abcd1234&week=20', undefined, '/units/ABCD1234/weeks'],
    ['/lecture', undefined, '/units'],
    ['/lecture', lectureNow, '/units/ABCD1234/weeks/5?stream=lecture'],
    ['/lecture/anything?x=2', lectureNow, '/units/ABCD1234/weeks/5?stream=lecture&x=2'],
    ['/today', undefined, null],
    ['/no/such/page', undefined, null],
  ])('%s %s', (input, context, expected) => {
    expect(legacyPath(input, context)).toBe(expected);
  });

  it('mapped-or-same keeps current paths', () => {
    expect(mappedOrSame('/units/ABCD1234?x=1')).toBe('/units/ABCD1234?x=1');
    expect(mappedOrSame('/assignments')).toBe('/deadlines');
  });
});

describe('route builder', () => {
  it.each([
    [unitWeeks('abcd1234', 14, 'lecture'), '/units/ABCD1234/weeks'],
    [unitWeeks('abcd1234', '3', 'lecture'), '/units/ABCD1234/weeks/3?stream=lecture'],
    [unitWeeks('abcd1234', 2.5), '/units/ABCD1234/weeks'],
    [unitWeeks('abcd1234', 13), '/units/ABCD1234/weeks/13'],
    [deadlines(''), '/deadlines'],
    [deadlines('canvas:7'), '/deadlines?id=canvas%3A7'],
    [settings(), '/settings/connections'],
    [settings('ai'), '/settings/ai'],
    [revise('abcd1234', 'quiz'), '/revise?unit=ABCD1234&tab=quiz'],
    [revise(undefined, 'cards'), '/revise?tab=cards'],
    [brain('Units/ABCD1234/Week 1.md', 'graph'), '/brain?tab=graph&note=Units%2FABCD1234%2FWeek+1.md'],
    [pim(''), '/pim'],
    [unitAssessments('abcd1234', 'a/b'), '/units/ABCD1234/assessments/a%2Fb'],
    [withQuery('/x', [['a', ''], ['b', null]]), '/x'],
  ])('%s', (built, expected) => {
    expect(built).toBe(expected);
  });

  it.each([
    ['/pim', 'bleed'],
    ['/pim?project=x', 'bleed'],
    ['/today', 'reading'],
    ['/settings', 'reading'],
    ['/settings/general', 'reading'],
    ['/settingsx', 'full'],
    ['/units/ABCD1234', 'full'],
  ])('page width of %s is %s', (path, width) => {
    expect(pageWidth(path)).toBe(width);
  });
});

describe('catch-all redirect', () => {
  function start(entries: string[]) {
    const router = createMemoryRouter(
      [
        { path: '/today', element: <p>today page</p> },
        { path: '/deadlines', element: <p>deadlines page</p> },
        { path: '*', element: <CatchAll /> },
      ],
      { initialEntries: entries, initialIndex: entries.length - 1 },
    );
    render(
      <StudyDataProvider>
        <RouterProvider router={router} />
      </StudyDataProvider>,
    );
    return router;
  }

  it.each([['/'], ['/no/such/page'], ['/no/such/page?x=1']])('%s lands on /today without a history entry of its own', async (path) => {
    const router = start(['/deadlines', path]);
    await waitFor(() => expect(router.state.location.pathname).toBe('/today'));
    expect(router.state.location.search).toBe('');
    expect(router.state.historyAction).toBe('REPLACE');
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe('/deadlines');
  });

  it('sends an old path on with its query', async () => {
    const router = start(['/assignments?id=42']);
    await waitFor(() => expect(router.state.location.pathname).toBe('/deadlines'));
    expect(router.state.location.search).toBe('?id=42');
  });
});
