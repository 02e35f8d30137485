"""Every relative link of README and the docs' pages leads to a file of the tree, and to a heading of
that file when it names one: a page renamed, or a heading reworded, breaks the links that lead to it."""

import re
from pathlib import Path

import pytest

# The project's root, wherever under tests/ this file sits.
ROOT = next(folder for folder in Path(__file__).resolve().parents if (folder / "pyproject.toml").is_file())
PAGES = [ROOT / "README.md", ROOT / "BENCHMARKS.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(page):
    """The page without its fenced blocks, whose brackets are code, not links."""
    return re.sub(r"^```.*?^```", "", page.read_text(), flags=re.M | re.S)


def anchors(page):
    """The anchors of a page's headings, as the forge's renderer makes them: lower case, punctuation
    left out, spaces as hyphens, and a heading met again numbered -1, -2..."""
    seen = {}
    for heading in re.findall(r"^#+ (.*)$", prose(page), re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        seen[slug] = seen.get(slug, -1) + 1
        yield slug if seen[slug] == 0 else f"{slug}-{seen[slug]}"


def relative_links(page):
    return [target for target in LINK.findall(prose(page)) if not re.match(r"[a-z]+:", target)]


def broken_links(page):
    """The page's relative links to no file, or to no heading of the file they name."""
    broken = []
    for target in relative_links(page):
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.is_file() or (anchor and anchor not in set(anchors(linked))):
            broken.append(target)
    return broken


@pytest.mark.parametrize("page", PAGES, ids=lambda page: str(page.relative_to(ROOT)))
def test_every_relative_link_resolves(page):
    assert broken_links(page) == []


def test_the_check_sees_a_broken_link(tmp_path):
    (tmp_path / "other.md").write_text("# Other\n\n## A part\n\n## A part\n")
    page = tmp_path / "page.md"
    page.write_text("# The page\n\n## Its part\n\n[here](#its-part), [there](#gone), [away](missing.md),\n"
                    "[over](other.md#a-part-1), [not over](other.md#its-part), [out](https://example.com/#x)\n"
                    "```sh\n[not a link](#nowhere)\n```\n")
    assert list(anchors(page)) == ["the-page", "its-part"]
    assert broken_links(page) == ["#gone", "missing.md", "other.md#its-part"]


def test_readme_is_a_front_door_that_maps_every_page():
    readme = (ROOT / "README.md").read_text()
    assert len(readme.splitlines()) <= 150
    mapped = {Path(target.partition("#")[0]).name for target in relative_links(ROOT / "README.md")}
    assert {page.name for page in (ROOT / "docs").glob("*.md")} <= mapped
