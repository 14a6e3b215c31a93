// The browser half of the web interface's end-to-end test, in Firefox: web_interface_browser_test.py
// starts the servents and checks the file and their status lines; this script does what a user
// does in the page, the same steps as the Chromium half there. Firefox is driven over WebDriver
// BiDi by puppeteer-core (tests/browser/package.json), which needs no driver program and is kept
// from downloading a browser: it runs the system's Firefox.
//
// Usage: node firefox_scenario.js SETTINGS_JSON
//   {firefox, profile, url, password, fileName, size, wait (seconds), screenshot?, failure?}
// Prints what it saw and exits 0 when every step passed.
"use strict";

const puppeteer = require("puppeteer-core");

const settings = JSON.parse(process.argv[2]);
const WAIT = settings.wait * 1000;

// Nothing but loopback: the servents are there. Firefox refuses every other address when
// MOZ_DISABLE_NONLOCAL_CONNECTIONS is set (its own update, settings and telemetry services
// included), and the proxy below, on a loopback port nobody listens on, catches any request
// that would still try.
const PREFS = {
  "network.proxy.type": 1,
  "network.proxy.http": "127.0.0.1",
  "network.proxy.http_port": 1,
  "network.proxy.ssl": "127.0.0.1",
  "network.proxy.ssl_port": 1,
  "network.proxy.share_proxy_settings": true,
  "network.dns.disablePrefetch": true,
  "network.trr.mode": 5,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "services.settings.server": "http://127.0.0.1:1/v1",
};

const view = (resource) => `.dialog[data-resource="${resource}"]`;
const control = (resource, id) => `${view(resource)} [data-id="${id}"]`;

// Asks `condition` every 100 ms until it holds; fails after WAIT.
async function until(what, condition) {
  const deadline = Date.now() + WAIT;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("timed out waiting for " + what);
}

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function run(page) {
  // Every wait below ends with an error after WAIT at the latest.
  page.setDefaultTimeout(WAIT);
  // The page's own scripts must run without an error in this browser.
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  const waitFor = (fn, ...args) => page.waitForFunction(fn, { timeout: WAIT, polling: 100 }, ...args);
  // Clicks the first element that `selector` matches (and whose text is `text`, when given),
  // finding it again when the page redrew it in between (the tables are redrawn whenever
  // their rows change).
  const click = (selector, text) =>
    until("a click on " + selector, async () => {
      const handle = await page.evaluateHandle(
        (selector, text) =>
          [...document.querySelectorAll(selector)].find((e) => text === undefined || e.textContent === text),
        selector,
        text,
      );
      const element = handle.asElement();
      if (!element) {
        await handle.dispose();
        return false;
      }
      try {
        await element.click();
        return true;
      } catch (error) {
        return false; // gone from the page before the click reached it
      } finally {
        await element.dispose().catch(() => {});
      }
    });

  await page.goto(settings.url, { timeout: WAIT });
  await page.waitForSelector("#login", { visible: true });
  await page.type("#password", "not the password");
  await click("#loginButton");
  await waitFor(() => document.getElementById("loginMessage").textContent.includes("Wrong password"));
  // A wrong password makes this address wait a second before the next try.
  await new Promise((resolve) => setTimeout(resolve, 1200));
  await page.type("#password", settings.password);
  await click("#loginButton");
  await page.waitForSelector(view(101));
  const title = await page.title();
  check(title === "tessorin v0.56", "title: " + title);

  // The view list of the main window: "Search" shows the search view.
  await click(`${control(101, 1000)} .item`, "Search");
  await page.waitForSelector(view(104), { visible: true });
  await page.type(control(104, 1007), "browser tune");
  await waitFor((selector) => !document.querySelector(selector).disabled, control(104, 1006));
  await click(control(104, 1006));
  const results = control(104, 1009);
  await page.waitForSelector(`${results} tbody tr`);
  const cells = await page.$$eval(`${results} tbody tr:first-child td`, (tds) => tds.map((td) => [td.textContent, td.title]));
  // The size reads in decimal units; its tooltip gives every byte.
  check(cells[0][0] === settings.fileName && cells[1][1].startsWith(settings.size.toLocaleString("en-US") + " bytes"),
        "first result: " + JSON.stringify(cells));
  // A click on a column header sorts by it, through the view's own header handling.
  await click(`${results} th:nth-child(2)`);
  await page.waitForSelector(`${results} th.sorted`);

  await click(`${results} tbody tr:first-child`);
  await page.waitForSelector(`${results} tbody tr.selected`);
  await click(control(104, 1010)); // "Download selected files"
  await page.waitForSelector(view(105), { visible: true });

  // The rows are redrawn as they change: read them in one go inside the page.
  const rowState = (selector) => {
    const row = document.querySelector(selector);
    if (!row) return ["", false];
    const cell = row.children[2];
    return [cell.textContent, cell.classList.contains("progress") && cell.style.backgroundImage.includes("%")];
  };
  const firstDownload = `${control(105, 1012)} tbody tr:first-child`;
  const state = () => page.evaluate(rowState, firstDownload);
  await until("a progress bar part of the way", async () => {
    const [text, bar] = await state();
    const match = /^(\d+)%/.exec(text);
    return bar && match && Number(match[1]) >= 5 && Number(match[1]) < 100;
  });
  const seen = (await state())[0];
  if (settings.screenshot) {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: settings.screenshot });
  }
  await until("Complete", async () => (await state())[0] === "Complete");
  console.log("progress seen:", seen, "then Complete");
  check(pageErrors.length === 0, "errors in the page: " + pageErrors.join("; "));
}

async function main() {
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: settings.firefox,
    headless: true,
    userDataDir: settings.profile,
    timeout: WAIT,
    protocolTimeout: WAIT,
    defaultViewport: { width: 880, height: 640 },
    extraPrefsFirefox: PREFS,
    env: Object.assign({}, process.env, { MOZ_DISABLE_NONLOCAL_CONNECTIONS: "1", MOZ_CRASHREPORTER_DISABLE: "1" }),
  });
  // A last resort when a step hangs past every deadline: the browser and this script end.
  const guard = setTimeout(() => {
    console.error("the browser steps took too long");
    browser.process()?.kill("SIGKILL");
    process.exit(2);
  }, 3 * WAIT);
  let page;
  try {
    console.log("browser:", await browser.version());
    page = await browser.newPage();
    await run(page);
  } catch (error) {
    if (page && settings.failure) {
      await page.screenshot({ path: settings.failure }).catch(() => {});
      console.log((await page.content().catch(() => "")).slice(0, 3000));
    }
    throw error;
  } finally {
    await browser.close().catch(() => browser.process()?.kill("SIGKILL"));
    clearTimeout(guard);
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error && error.stack ? error.stack : error);
    process.exit(1);
  },
);
