"""The guide "Your own shop" (docs/own_shop.md), built from the page in a temporary folder: its
project passes Django's checks, migrates, and sells, pays and voids once as the page says; with
the sale's debt left out of its models, `check` refuses it with the report the page shows."""

import pytest

from support import own_shop


def test_the_guides_shop_checks_migrates_and_sells(tmp_path):
    ran = own_shop.build(tmp_path)
    checked = {command: out + err for command, out, err in ran}["python manage.py check"]
    assert "System check identified no issues" in checked
    command, sold, _ = ran[-1]
    assert command == "python manage.py shell < vender.py"
    assert sold.endswith(own_shop.printed_by_the_sale())


def test_the_guides_shop_without_the_sales_debt_is_refused_by_check(tmp_path):
    guide = own_shop.GUIDE.read_text()
    sale_model = guide.index("class Venta(models.Model):")
    debt = guide.index("    deuda = amount()\n", sale_model)
    broken = guide[:debt] + guide[debt + len("    deuda = amount()\n"):]
    with pytest.raises(RuntimeError) as refused:
        own_shop.build(tmp_path, text=broken)
    assert str(refused.value).startswith("python manage.py check failed (1)")
    assert own_shop.shown("reports:", guide) in str(refused.value)
