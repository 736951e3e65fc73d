#!/usr/bin/python3
"""The web readout's page in headless Chromium, driven one command a line on standard input
and answering one line each on standard output, so a shell test can set the program up in a
terminal and ask what the page shows. Commands:
  open URL                 load the page
  read                     the page as JSON: state, mode, marks, axes
  field PATH               one of those as plain text: state, link, axes.0.value, ...
  wait_state STATE SECS    until the page's state is STATE: "ok ELAPSED" or "timeout STATE"
  click KEY                press the page's button for KEY (zero-x, mode, ...)
  text                     the page's whole visible text, as JSON
  status URL               the HTTP status of a GET, as a client without the page
  size W H                 the window's inner size in CSS pixels
  shot FILE                a screenshot of the window
  quit
"""
import json
import sys
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

READ = """
const t = id => { const e = document.getElementById(id); return e ? e.textContent : null; };
const axes = ["x", "y", "z"].map(a => ({
  value: t("value-" + a), errors: t("errors-" + a), marks: t("marks-" + a),
  unit: t("unit-" + a), turns: t("turns-" + a), diameter: t("diameter-" + a)}));
return JSON.stringify({state: document.body.getAttribute("data-state"), mode: t("mode"),
  link: t("link"), restart: t("restart"), note: t("note"), where: t("where"), axes: axes,
  control: document.body.classList.contains("control")});
"""


def driver():
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--no-first-run", "--disable-extensions", "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(a)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def main():
    d = driver()
    d.set_window_size(900, 700)
    try:
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            cmd, args = words[0], words[1:]
            try:
                if cmd == "open":
                    d.get(args[0])
                    answer = "ok"
                elif cmd == "read":
                    answer = d.execute_script(READ)
                elif cmd == "field":
                    value = json.loads(d.execute_script(READ))
                    for part in args[0].split("."):
                        value = value[int(part)] if isinstance(value, list) else value[part]
                    answer = "" if value is None else str(value)
                elif cmd == "wait_state":
                    want, limit = args[0], float(args[1])
                    start = time.monotonic()
                    state = None
                    while time.monotonic() - start < limit:
                        state = d.execute_script("return document.body.getAttribute('data-state')")
                        if state == want:
                            break
                        time.sleep(0.02)
                    answer = ("ok %.2f" % (time.monotonic() - start)) if state == want else "timeout " + str(state)
                elif cmd == "click":
                    d.find_element(By.CSS_SELECTOR, '#keys button[data-key="%s"]' % args[0]).click()
                    answer = "ok"
                elif cmd == "text":
                    answer = json.dumps(d.find_element(By.TAG_NAME, "body").text)
                elif cmd == "status":
                    try:
                        with urllib.request.urlopen(args[0], timeout=10) as r:
                            answer = str(r.status)
                    except urllib.error.HTTPError as e:
                        answer = str(e.code)
                elif cmd == "size":
                    w, h = int(args[0]), int(args[1])
                    d.set_window_size(w, h)
                    # The window's frame around the page: grow it until the page has the size.
                    inner = d.execute_script("return [window.innerWidth, window.innerHeight]")
                    d.set_window_size(w + (w - inner[0]), h + (h - inner[1]))
                    answer = "ok"
                elif cmd == "shot":
                    d.save_screenshot(args[0])
                    answer = "ok"
                elif cmd == "quit":
                    print("ok", flush=True)
                    break
                else:
                    answer = "error unknown command " + cmd
            except Exception as e:  # the test reads the line and fails with it
                answer = "error " + type(e).__name__ + ": " + str(e).splitlines()[0]
            print(answer, flush=True)
    finally:
        d.quit()


if __name__ == "__main__":
    main()
