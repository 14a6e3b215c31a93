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

// The views in the order of the view menu: tessorinNet, Uploads, Downloads, Search, Monitor,
// Config.
const MENU = [102, 103, 105, 104, 107, 106];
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

  const press = (key) => page.keyboard.press(key);
  // Moves the focus with Tab alone until it is on `selector`.
  const tabTo = async (what, selector) => {
    for (let i = 0; i < 120; ++i) {
      const there = await page.evaluate(
        (selector) => !!document.activeElement && document.activeElement.matches(selector),
        selector,
      );
      if (there) return;
      await press("Tab");
    }
    throw new Error("Tab never reached " + what);
  };
  const shown = (selector) =>
    page.evaluate((selector) => {
      const e = document.querySelector(selector);
      return !!e && e.offsetParent !== null;
    }, selector);
  // Shows a view through the view menu, by keyboard: Home, then down one entry at a time.
  // Each press waits until the servent has shown the entry's view: pressing again on a time
  // limit instead would go past the view asked for whenever an answer is slow.
  const openView = async (resource) => {
    const steps = MENU.indexOf(resource);
    if (steps < 0) throw new Error("no view " + resource + " in the view menu");
    await tabTo("the view menu", control(101, 1000));
    await press("Home");
    // Home's choice first: a view shown by an earlier action (a download shows the downloads
    // view) must not pass for the one asked for before Home has taken effect.
    await until("Home's choice, the first view", () => shown(view(MENU[0])));
    for (let i = 1; i <= steps; ++i) {
      await press("ArrowDown");
      await until("view " + MENU[i] + " from the view menu", () => shown(view(MENU[i])));
    }
  };

  await page.goto(settings.url, { timeout: WAIT });
  await page.waitForSelector("#login", { visible: true });
  // Keyboard only from here to the download.
  await tabTo("the password", "#password");
  await page.keyboard.type("not the password");
  await press("Enter");
  await waitFor(() => document.getElementById("loginMessage").textContent.includes("Wrong password"));
  // A wrong password makes this address wait a second before the next try.
  await new Promise((resolve) => setTimeout(resolve, 1200));
  await tabTo("the password", "#password");
  await page.keyboard.type(settings.password);
  await press("Enter");
  await page.waitForSelector(view(101));
  const title = await page.title();
  check(title === "tessorin v0.56", "title: " + title);

  // The view list of the main window: "Search" shows the search view.
  await openView(104);
  await tabTo("the search field", control(104, 1007));
  await page.keyboard.type("browser tune");
  await waitFor((selector) => !document.querySelector(selector).disabled, control(104, 1006));
  await tabTo("the Search button", control(104, 1006));
  await press("Enter");
  const results = control(104, 1009);
  await page.waitForSelector(`${results} tbody tr`);
  const cells = await page.$$eval(`${results} tbody tr:first-child td`, (tds) => tds.map((td) => [td.textContent, td.title]));
  // The size reads in decimal units; its tooltip gives every byte.
  check(cells[0][0] === settings.fileName && cells[1][1].startsWith(settings.size.toLocaleString("en-US") + " bytes"),
        "first result: " + JSON.stringify(cells));
  // The rows are reached by the arrows; the headers sort by Enter.
  await tabTo("the results", results);
  await press("ArrowDown");
  await page.waitForSelector(`${results} tbody tr.selected`);
  await tabTo("the Size header", `${results} th:nth-child(2)`);
  await press("Enter");
  await page.waitForSelector(`${results} th.sorted`);
  await tabTo("the Download button", control(104, 1010));
  await press("Enter"); // "Download selected files"
  await openView(105);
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

  // The same by mouse: the view menu, a row and a column header take clicks.
  await click(`${control(101, 1000)} .item`, "Search");
  await page.waitForSelector(view(104), { visible: true });
  const direction = () => page.$eval(`${results} th:nth-child(2)`, (th) => th.className);
  const before = await direction();
  await click(`${results} th:nth-child(2)`);
  await until("the other sort direction", async () => (await direction()) !== before);
  await click(`${results} tbody tr:first-child`);
  await page.waitForSelector(`${results} tbody tr.selected`);

  // The page at each width: nothing scrolls sideways and no text is cut (the same check as the
  // Chromium half's).
  for (const width of [360, 400, 800, 1280, 1920]) {
    await page.setViewport({ width, height: 900 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    const [inner, overflow, cut] = await page.evaluate(() => {
      const cut = [];
      for (const e of document.querySelectorAll(".static, label.control, button.control, legend, .listbox .item")) {
        if (e.offsetParent === null) continue;
        if (e.scrollWidth > e.clientWidth + 1) cut.push(e.textContent.slice(0, 40));
      }
      const page = document.documentElement;
      return [window.innerWidth, page.scrollWidth - page.clientWidth, cut];
    });
    console.log(`width ${width} (inner ${inner}): ${overflow} px sideways, cut: ${JSON.stringify(cut)}`);
    check(overflow <= 0, `the page scrolls sideways at ${width} px`);
    check(cut.length === 0, `text cut at ${width} px: ${JSON.stringify(cut)}`);
  }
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
