"""Opens every page of the built documentation sites in headless Chromium,
served over loopback, and fails on what a reader would meet: a site without
its front page, a link or resource (href, src) to a file of the sites that
does not exist, a link to an #anchor that its page lacks, or an error in the
browser's console (a script's, or a resource that failed to load). Keeps a
screenshot of each site's front page.

    browse_sites.py [--chromium PATH] [--chromedriver PATH] [--screenshots DIR]
                    ROOT SITE [SITE ...]

ROOT holds the sites, each SITE a folder of it with an index.html; links
from one site to another are checked like links within one.
"""

import argparse
import functools
import http.server
import os
import sys
import threading
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# What every element that points somewhere points to, resolved by the
# browser, and every anchor a link's #fragment can name.
_PAGE_SCRIPT = """
const out = {links: [], resources: [], anchors: []};
for (const a of document.querySelectorAll("a[href]")) out.links.push(a.href);
for (const e of document.querySelectorAll("img[src], script[src], iframe[src]")) out.resources.push(e.src);
for (const l of document.querySelectorAll("link[href]")) {
  if (/stylesheet|icon|preload/.test(l.rel)) out.resources.push(l.href);
}
for (const e of document.querySelectorAll("[id]")) out.anchors.push(e.id);
for (const e of document.querySelectorAll("a[name]")) out.anchors.push(e.name);
return out;
"""


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        # The browser asks for /favicon.ico by itself; the sites do not.
        if self.path == "/favicon.ico" and not os.path.exists(self.translate_path(self.path)):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()


def _serve(root):
    handler = functools.partial(_Quiet, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def _browser(chromium, chromedriver):
    options = webdriver.ChromeOptions()
    if chromium:
        options.binary_location = chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--window-size=1280,1000"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=chromedriver) if chromedriver else Service()
    return webdriver.Chrome(service=service, options=options)


def _file_of(root, path):
    """The file a URL path of the server names, or None outside ROOT."""
    local = os.path.normpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
    if os.path.commonpath([local, root]) != root:
        return None
    if path.endswith("/") or os.path.isdir(local):
        local = os.path.join(local, "index.html")
    return local


def browse(root, sites, chromium=None, chromedriver=None, screenshots=None):
    """Every problem found, as lines naming the page and what is wrong."""
    root = os.path.realpath(root)
    problems = []
    pages = []
    for site in sites:
        front = os.path.join(root, site, "index.html")
        if not os.path.isfile(front):
            problems.append(f"{site}: no front page ({front})")
        for folder, _, files in os.walk(os.path.join(root, site)):
            pages += [os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")
                      for f in sorted(files) if f.endswith(".html")]
    server = _serve(root)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    driver = _browser(chromium, chromedriver)
    seen = {}  # page path -> its anchors
    pointers = []  # (page, URL, whether a link or a resource)
    try:
        for page in pages:
            driver.get(base + page)
            found = driver.execute_script(_PAGE_SCRIPT)
            seen[page] = set(found["anchors"])
            pointers += [(page, u, True) for u in found["links"]]
            pointers += [(page, u, False) for u in found["resources"]]
            for entry in driver.get_log("browser"):
                if entry["level"] == "SEVERE":
                    problems.append(f"{page}: console error: {entry['message']}")
        if screenshots:
            os.makedirs(screenshots, exist_ok=True)
            for site in sites:
                driver.get(base + site + "/index.html")
                driver.save_screenshot(os.path.join(screenshots, f"{site}.png"))
    finally:
        driver.quit()
        server.shutdown()

    for page, url, is_link in pointers:
        parts = urllib.parse.urlsplit(url)
        if parts.scheme == "file":
            problems.append(f"{page}: points at a file outside the sites: {url}")
            continue
        if not (parts.scheme in ("http", "https") and url.startswith(base)):
            continue  # another site's, not ours to fetch
        local = _file_of(root, parts.path)
        target = None if local is None else os.path.relpath(local, root).replace(os.sep, "/")
        if local is None or not os.path.isfile(local):
            problems.append(f"{page}: {'links to' if is_link else 'loads'} a missing file: "
                            f"{urllib.parse.unquote(parts.path)}")
        elif is_link and parts.fragment and target in seen:
            anchor = urllib.parse.unquote(parts.fragment)
            if anchor not in seen[target]:
                problems.append(f"{page}: links to #{anchor}, which {target} lacks")
    print(f"{len(pages)} pages of {', '.join(sites)} opened, {len(pointers)} links and resources "
          f"checked")
    return sorted(set(problems))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--chromium")
    parser.add_argument("--chromedriver")
    parser.add_argument("--screenshots")
    parser.add_argument("root")
    parser.add_argument("sites", nargs="+")
    args = parser.parse_args(argv)
    problems = browse(args.root, args.sites, args.chromium, args.chromedriver, args.screenshots)
    for p in problems:
        print("  " + p)
    print(f"{'no' if not problems else len(problems)} problems found")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
