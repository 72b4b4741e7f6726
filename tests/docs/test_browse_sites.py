"""browse_sites finds each kind of fault a reader would meet, on two small
sites written here, and nothing on pages without faults. Needs Chromium and
ChromeDriver (CHROMIUM and CHROMEDRIVER name them, else they are looked for
on PATH)."""

import os

import pytest

import browse_sites

GOOD = """<!doctype html><html><head><title>{title}</title></head><body>
<h1 id="top">{title}</h1><a name="old-anchor"></a>{body}</body></html>"""

# Each faulty page, and the words of a problem it must give (a missing
# image is also a failed load in the console).
FAULTS = [
    ("a/missing_page.html", '<a href="nowhere.html">x</a>', "links to a missing file: /a/nowhere.html"),
    ("a/missing_anchor.html", '<a href="index.html#gone">x</a>', "links to #gone, which a/index.html lacks"),
    ("a/missing_image.html", '<img src="pic.png" alt="">', "loads a missing file: /a/pic.png"),
    ("a/script_error.html", "<script>notDefined()</script>", "console error"),
    ("a/logged_error.html", '<script>console.error("seen")</script>', "console error"),
    ("b/other_site_missing.html", '<a href="../a/absent.html">x</a>', "links to a missing file: /a/absent.html"),
    ("b/outside.html", '<a href="file:///etc/hostname">x</a>', "points at a file outside the sites"),
]


def _write(root, path, body, title="page"):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(GOOD.format(title=title, body=body))


@pytest.fixture(scope="module")
def browser_paths():
    return os.environ.get("CHROMIUM"), os.environ.get("CHROMEDRIVER")


def _sites(root, faults):
    # Links that must pass: within a site, to another site, to anchors by id
    # and by name, to a folder's index, and elsewhere (never fetched).
    _write(root, "a/index.html", '<a href="#top">t</a> <a href="../b/index.html#old-anchor">b</a> '
                                 '<a href="sub/">sub</a> <a href="https://example.org/x">out</a>')
    _write(root, "a/sub/index.html", '<a href="../index.html">up</a>')
    _write(root, "b/index.html", '<a href="../a/index.html#top">a</a>')
    for path, body, _ in faults:
        _write(root, path, body)


def test_pages_without_faults_give_none(tmp_path, browser_paths):
    _sites(str(tmp_path), [])
    shots = tmp_path / "shots"
    assert browse_sites.browse(str(tmp_path), ["a", "b"], *browser_paths, str(shots)) == []
    assert sorted(os.listdir(shots)) == ["a.png", "b.png"]


def test_every_fault_is_named_on_its_page(tmp_path, browser_paths):
    _sites(str(tmp_path), FAULTS)
    problems = browse_sites.browse(str(tmp_path), ["a", "b"], *browser_paths)
    for path, _, words in FAULTS:
        assert any(p.startswith(path + ":") and words in p for p in problems), (path, problems)
    faulty = {path for path, _, _ in FAULTS}
    assert all(p.split(":")[0] in faulty for p in problems), problems


def test_a_site_without_its_front_page(tmp_path, browser_paths):
    _sites(str(tmp_path), [])
    os.remove(tmp_path / "b" / "index.html")
    problems = browse_sites.browse(str(tmp_path), ["a", "b"], *browser_paths)
    assert any(p.startswith("b: no front page") for p in problems), problems
    # a's links into b/index.html now point at a missing file too.
    assert any(p.startswith("a/index.html: links to a missing file: /b/index.html") for p in problems)
