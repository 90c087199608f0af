// Drives Debian's headless Chromium through the web administration pages as a user would.
//   node webadmin_browser_test.js BASE_URL SCREENSHOT_PNG MARKUP_DESCRIPTION
// BASE_URL is where the relay server takes browser requests (e.g. http://11.77.0.1:8080/); the
// router already holds a mapping whose description is MARKUP_DESCRIPTION. Prints one line per
// step; exits 0 when every step held, 1 at the first that did not.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const [baseUrl, screenshotPath, markupDescription] = process.argv.slice(2);
if (!baseUrl || !screenshotPath || !markupDescription) {
  console.error('usage: webadmin_browser_test.js BASE_URL SCREENSHOT_PNG MARKUP_DESCRIPTION');
  process.exit(2);
}

const kName = 'browser-web';
const kPort = '18080';
const kInternalIp = '10.77.0.2';

function check(condition, what) {
  if (!condition) throw new Error(what);
  console.log('ok: ' + what);
}

// Rows of the mapping table as [name, port, protocol, internal IP] texts.
async function mappingRows(page) {
  return page.$$eval('table.mappings tr.mapping', (rows) =>
    rows.map((row) => Array.from(row.cells).slice(0, 4).map((cell) => cell.textContent)));
}

function rowNamed(rows, name) {
  return rows.find((row) => row[0] === name);
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'webadmin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 900, height: 640 },
  });
  // Every dialog the pages open, in order, answered as `answer` says; a step that expects one
  // waits for its event (this listener, added first, has recorded it by then).
  const dialogs = [];
  let answer = (dialog) => dialog.dismiss();
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on('dialog', (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      answer(dialog);
    });
    await page.addInitScript(() => { window.__injected = 0; });

    // The list page, with its style sheet and the router's address.
    await page.goto(baseUrl, { waitUntil: 'load' });
    check(await page.title() ===
              'Gatewise - Easy Port Forwarding Software from Vellmark and Fernhop',
          'the list page has its title');
    const barColour = await page.$eval('.topbar', (el) => getComputedStyle(el).backgroundColor);
    check(barColour === 'rgb(22, 89, 125)', 'the style sheet is applied (top bar ' + barColour + ')');
    const bar = await page.textContent('.topbar');
    check(bar.includes('WAN IP Address: 11.77.0.10'), 'the top bar shows the WAN address');

    // A description holding markup shows as text and runs nothing.
    let rows = await mappingRows(page);
    check(rowNamed(rows, markupDescription) !== undefined, 'the markup description shows as text');
    check(await page.evaluate(() => window.__injected) === 0, 'the markup description ran nothing');
    check(await page.$('table.mappings img') === null, 'no element came from a description');
    check(dialogs.length === 0, 'no dialog opened by a description');
    await page.screenshot({ path: screenshotPath, fullPage: true });
    console.log('ok: screenshot ' + screenshotPath);

    // The Add form refuses an empty name with its alert and stays.
    await page.click('text=Add Port Forwarding');
    await page.waitForSelector('form[name="PortBean"]');
    const addUrl = page.url();
    await Promise.all([page.waitForEvent('dialog'), page.click('input[name="method"]')]);
    check(dialogs.length === 1 && dialogs[0].type === 'alert' &&
              dialogs[0].message === 'Invalid Name, please reenter again!',
          'an empty name is refused with its alert');
    check(page.url() === addUrl, 'the refused form is not sent');

    // A valid entry is accepted and added.
    await page.fill('input[name="port.name"]', kName);
    await page.fill('input[name="port.port_value"]', kPort);
    await page.selectOption('select[name="port.protocol"]', '1');
    await page.fill('input[name="port.internal_ip"]', kInternalIp);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
                       page.click('input[name="method"]')]);
    check((await page.textContent('body')).includes(
              'You have successfully added port forwarding entry ' + kName + '.'),
          'the valid entry is added');
    await page.click('text=Home');
    await page.waitForSelector('table.mappings');
    rows = await mappingRows(page);
    const added = rowNamed(rows, kName);
    check(added !== undefined && added[1] === kPort && added[2] === 'UDP' &&
              added[3] === kInternalIp,
          'the list page shows the added mapping from the router');

    // Delete asks first; dismissed, nothing happens.
    const deleteLink = `tr.mapping:has(td:text-is("${kName}")) a:text-is("Delete")`;
    const before = dialogs.length;
    await Promise.all([page.waitForEvent('dialog'), page.click(deleteLink)]);
    check(dialogs.length === before + 1 && dialogs[before].type === 'confirm' &&
              dialogs[before].message === 'Do you want to delete the port forwarding entry?',
          'Delete asks its confirmation');
    await page.reload({ waitUntil: 'load' });
    check(rowNamed(await mappingRows(page), kName) !== undefined,
          'a dismissed confirmation deletes nothing');

    // Accepted, the mapping goes.
    answer = (dialog) => dialog.accept();
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(deleteLink)]);
    answer = (dialog) => dialog.dismiss();
    check((await page.textContent('body')).includes(
              'You have successfully deleted the port forwarding entry ' + kName + '.'),
          'an accepted confirmation deletes');
    await page.click('text=Home');
    await page.waitForSelector('table.mappings');
    check(rowNamed(await mappingRows(page), kName) === undefined,
          'the deleted mapping is gone from the list page');

    // Logout answers its text.
    await page.goto(new URL('?action=logout', baseUrl).href, { waitUntil: 'load' });
    check((await page.textContent('body')).startsWith('You have successfully logout'),
          'logout answers its text');
    check(await page.evaluate(() => window.__injected) === 0, 'nothing injected ran anywhere');
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => {
  console.log('browser test: all steps held');
}, (error) => {
  console.log('FAILED: ' + error.message);
  process.exit(1);
});
