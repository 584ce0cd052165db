// "Export for your phone" in the real application: the save dialog opens in
// the documents folder with the suggested name, and the plan is written where
// the student saves it. The dialogs are the scripted ones of a driven run,
// which record what they were asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, until, lines, shot, storeAndReload } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

test('the exam plan export opens the save dialog in Documents with the name exam-plan.ics', async () => {
  const home = finishedSetup(makeHome());
  const documents = join(home.home, 'Documents');
  mkdirSync(join(documents, 'Tessel'), { recursive: true });
  const target = join(documents, 'exam-plan.ics');
  const answer = join(home.home, 'dialog-answer.txt');
  const asked = join(home.home, 'dialog-asked.jsonl');
  writeFileSync(answer, `${target}\n`);
  const app = await startApp({ home, env: { TESSEL_FAKE_DIALOG: answer, TESSEL_FAKE_DIALOG_ASKED: asked } });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    // One exam three weeks out, added by hand, so the plan has blocks to export.
    const due = new Date(Date.now() + 21 * 86_400_000).toISOString();
    const manual = [{ id: 'manual:e2e-exam', unit: 'ABCD1234', name: 'Final exam', weight: 50, due }];
    await storeAndReload(driver, { 'tessel-manual': JSON.stringify(manual), 'tessel-study-blocks': null });
    await driver.executeScript("location.hash = '#/revise?tab=plan'");
    const tickCss = '[aria-label="Plan for ABCD1234 Final exam"]';
    await until(async () => (await driver.findElements(By.css(tickCss))).length > 0, 'the exam on the Exam plan tab', 30_000);
    // The exam's row may draw before its date is read: tick it once it can be ticked.
    const exportButton = await until(async () => {
      const [tick] = await driver.findElements(By.css(tickCss));
      if (tick && (await tick.isEnabled()) && !(await tick.isSelected())) await tick.click();
      const [b] = await driver.findElements(By.xpath("//button[normalize-space()='Export for your phone']"));
      return b && (await b.isEnabled()) ? b : null;
    }, 'the export button enabled');
    await shot(driver, 'export-exam-plan-tab');
    await exportButton.click();

    await until(() => lines(asked).length > 0, 'the save dialog to be asked');
    const question = JSON.parse(lines(asked).at(-1));
    assert.equal(question.kind, 'save');
    assert.equal(question.at, target, 'the dialog opens in Documents with the suggested name');
    await until(() => existsSync(target), 'the plan written where the student saved it');
    const text = readFileSync(target, 'utf8');
    assert.match(text, /^BEGIN:VCALENDAR/);
    assert.match(text, /BEGIN:VEVENT/);
    await until(async () => (await driver.executeScript('return document.body.innerText')).includes('Saved exam-plan.ics'), 'the saved toast');
    await shot(driver, 'export-exam-plan-saved');
  } finally {
    await app.quit();
    home.dispose();
  }
});
