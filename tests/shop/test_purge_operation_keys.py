"""Purging the operation keys: those older than the age go, a batch at a time in transactions of
their own, while the tills keep storing theirs; the younger ones stay; an age or a batch that
makes no sense is refused in one line, and nothing is deleted."""

import datetime
import io
import threading
from decimal import Decimal

import pytest
from django.core.management import call_command
from django.core.management.base import CommandError
from django.db import connection
from django.test.utils import CaptureQueriesContext
from django.utils import timezone

pytestmark = pytest.mark.django_db

D = Decimal
COMMAND = "purge_operation_keys"


def keys_aged(*days):
    """One key stored `days` ago for each age given (fractions of a day allowed); their keys."""
    from inventarios import once
    from inventarios.models import Operacion

    now = timezone.now()
    return [Operacion.objects.create(clave=once.drawn(), operacion="prueba", fecha=now - datetime.timedelta(days=age)).pk
            for age in days]


def ages_left(keys):
    from inventarios.models import Operacion

    return sorted(keys.index(pk) for pk in Operacion.objects.values_list("pk", flat=True) if pk in keys)


def purged(*args):
    out = io.StringIO()
    call_command(COMMAND, *args, stdout=out)
    return out.getvalue()


@pytest.mark.parametrize("args, ages, kept", [
    # Ages in days; what is kept, by position. The edge is a tenth of a day either side.
    ((), (0, 1, 89.9, 90.1, 400), (0, 1, 2)),
    (("--days", "7"), (0, 6.9, 7.1, 30), (0, 1)),
    (("--days", "365"), (30, 364.9, 365.1), (0, 1)),
    (("--days", "30"), (0, 1, 2), (0, 1, 2)),
], ids=["default-90-days", "shortest-7-days", "a-year", "nothing-old-enough"])
def test_the_keys_older_than_the_age_go_and_the_younger_stay(args, ages, kept):
    keys = keys_aged(*ages)
    said = purged(*args)
    assert ages_left(keys) == list(kept)
    assert said.startswith(f"Deleted {len(ages) - len(kept)} operation keys stored before ")
    assert said.rstrip().endswith(f"; {len(kept)} kept.")


def test_the_sale_a_key_names_stays_when_its_key_goes(counter):
    from inventarios import till
    from inventarios.models import Operacion, Venta

    sale = till.sell([till.Item(counter["harina"].pk, D("1"))], [till.Tender(counter["cash"].pk, D("52.00"))],
                     till.INVOICE, counter["user"])
    Operacion.objects.update(fecha=timezone.now() - datetime.timedelta(days=91))
    purged()
    assert not Operacion.objects.exists()
    assert Venta.objects.get(pk=sale.pk).factura == "A-000001"


def test_the_keys_go_a_batch_per_statement(monkeypatch):
    from inventarios.management.commands import purge_operation_keys

    rests = []
    monkeypatch.setattr(purge_operation_keys, "rest", lambda: rests.append(True))
    keys = keys_aged(100, 100, 100, 100, 100, 1)
    with CaptureQueriesContext(connection) as queries:
        said = purged("--batch", "2")
    deletes = [q["sql"] for q in queries.captured_queries if q["sql"].lstrip().upper().startswith("DELETE")]
    assert len(deletes) == 3
    assert len(rests) == 2  # between batches, not after the last
    assert ages_left(keys) == [5]
    assert "in 3 batches; 1 kept." in said


@pytest.mark.django_db(transaction=True)
def test_a_till_sells_while_the_purge_rests_between_batches(counter, monkeypatch):
    """Each batch is committed before the next: between batches another connection sees the keys
    gone, locks an old key still waiting for its batch without waiting, and a till stores a sale."""
    from django.db import connections, transaction

    from inventarios import till
    from inventarios.management.commands import purge_operation_keys
    from inventarios.models import Operacion, Venta

    old = keys_aged(100, 100, 100, 100, 100)
    young = keys_aged(1)
    seen, failures = [], []

    def a_till_meanwhile():
        try:
            left = list(Operacion.objects.filter(pk__in=old).order_by("pk").values_list("pk", flat=True))
            seen.append(len(left))
            if len(left) != len(old) - 2 * len(seen):
                return  # the batch is not committed yet: a till would wait for the purge to end
            if connection.features.has_select_for_update_nowait:
                with transaction.atomic():
                    list(Operacion.objects.select_for_update(nowait=True).filter(pk=left[-1]))
            till.sell([till.Item(counter["harina"].pk, D("1"))], [till.Tender(counter["cash"].pk, D("52.00"))],
                      till.INVOICE, counter["user"])
        except BaseException as error:  # reported below, from the purge's thread
            failures.append(repr(error))
        finally:
            connections.close_all()

    def rest():
        other = threading.Thread(target=a_till_meanwhile)
        other.start()
        other.join()

    monkeypatch.setattr(purge_operation_keys, "rest", rest)
    said = purged("--batch", "2")
    assert failures == []
    assert seen == [3, 1]
    assert not Operacion.objects.filter(pk__in=old).exists()
    # The young key and the two sales' keys, stored while the purge ran.
    assert Operacion.objects.filter(pk__in=young).exists() and Operacion.objects.count() == 3
    assert Venta.objects.count() == 2
    assert "Deleted 5 operation keys" in said


@pytest.mark.parametrize("args, refusal", [
    (("--days", "abc"), "--days must be a whole number, not 'abc'"),
    (("--days", "1.5"), "--days must be a whole number, not '1.5'"),
    (("--days", "-3"), "--days must be a whole number, not '-3'"),
    (("--days", ""), "--days must be a whole number, not ''"),
    (("--days", "0"), "--days must be at least 7 (a till may still send again an operation that young), not '0'"),
    (("--days", "6"), "--days must be at least 7 (a till may still send again an operation that young), not '6'"),
    (("--days", "36501"), "--days must be at most 36500, not '36501'"),
    (("--days", "9" * 5000), "--days must be at most 36500, not '" + "9" * 5000 + "'"),
    (("--batch", "0"), "--batch must be at least 1, not '0'"),
    (("--batch", "10001"), "--batch must be at most 10000, not '10001'"),
    (("--batch", "todos"), "--batch must be a whole number, not 'todos'"),
], ids=["words", "a-fraction", "negative", "empty", "zero", "younger-than-a-week", "over-a-century",
        "too-many-digits-to-read", "no-batch", "a-batch-too-large", "batch-in-words"])
def test_an_age_or_a_batch_that_makes_no_sense_is_refused_in_one_line_and_deletes_nothing(args, refusal):
    keys = keys_aged(1, 400)
    with pytest.raises(CommandError) as refused:
        purged(*args)
    assert str(refused.value) == refusal
    assert ages_left(keys) == [0, 1]
