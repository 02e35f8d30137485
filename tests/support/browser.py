"""Headless Chromium driven by Selenium, for the browser tests.

The browser and its driver are the system's (SHOP_CHROMIUM and SHOP_CHROMEDRIVER, or chromium
and chromedriver on PATH). Screenshots go under the tests' output (SHOP_TEST_OUTPUT, by default
build/test-output), for a reviewer to look at after the run.
"""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

CHROMIUM = os.environ.get("SHOP_CHROMIUM") or shutil.which("chromium")
CHROMEDRIVER = os.environ.get("SHOP_CHROMEDRIVER") or shutil.which("chromedriver")
OUTPUT = Path(os.environ.get("SHOP_TEST_OUTPUT") or Path(__file__).resolve().parents[2] / "build" / "test-output")


def chromium(width=1400, height=1000):
    """A started headless Chromium and the clean-up that ends it; skips (fails under CI) without one."""
    if not (CHROMIUM and CHROMEDRIVER):
        if os.environ.get("CI") == "true":
            pytest.fail("CI needs chromium and chromedriver (scripts/setup.sh installs them as root)")
        pytest.skip("chromium and chromedriver are not installed")
    try:
        from selenium import webdriver
    except ModuleNotFoundError:
        # make test-pythons' environments leave Selenium out on purpose, and say so.
        if os.environ.get("SHOP_WITHOUT_BROWSER") == "1":
            pytest.skip("this environment has no Selenium (make test-pythons)")
        raise
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="shop-browser-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The driver and the browser are the system's programs and load nothing of the shop's: a
    # sanitizer runtime preloaded into the interpreter (make sanitize) is not theirs to carry.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    driver = webdriver.Chrome(options=options, service=Service(executable_path=CHROMEDRIVER, env=env))

    def end():
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)

    return driver, end


def wait_for(browser, selector, seconds=20):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as shown
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, seconds).until(shown.presence_of_element_located((By.CSS_SELECTOR, selector)))


def wait_until(browser, condition, seconds=20):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(browser, seconds).until(lambda _: condition())


def click_and_wait_for_the_next_page(browser, button, seconds=20):
    """Clicks what posts the page's form and returns once another document has replaced this one.

    The page is marked before the click and the wait asks the document itself, rather than an element
    of the old page: while Chromium swaps documents, a question about an old element can fail with an
    error of its own ("Node with given id does not belong to the document") instead of "stale".
    """
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    browser.execute_script("document.documentElement.dataset.leaving = 'yes'")
    button.click()
    WebDriverWait(browser, seconds, ignored_exceptions=(WebDriverException,)).until(
        lambda _: browser.execute_script(
            "return document.readyState === 'complete' && document.documentElement.dataset.leaving === undefined"))


def screenshot(browser, name):
    """Saves the page as OUTPUT/screenshots/<name>.png and returns the path."""
    folder = OUTPUT / "screenshots"
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"{name}.png"
    browser.save_screenshot(str(path))
    return path


def log_in(browser, live_server, user, next_url):
    from selenium.webdriver.common.by import By

    browser.delete_all_cookies()
    browser.get(f"{live_server.url}/admin/login/?next={next_url}")
    browser.find_element(By.ID, "id_username").send_keys(user["username"])
    browser.find_element(By.ID, "id_password").send_keys(user["password"])
    browser.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
