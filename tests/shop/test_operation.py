"""The operation as one object: the retry opens it with its key, it remembers the rows it locked
only while the shop's transaction or savepoint they were taken in stands, and it refuses a row
taken against the shop's one lock order at once."""

from decimal import Decimal as D

import pytest


# The retry's own transactions, each committed.
IN_THE_DATABASE = pytest.mark.django_db(transaction=True)


@pytest.fixture
def shop(transactional_db):
    from support import sale_flow

    sale_flow.open_shop(3)
    return sale_flow


@pytest.mark.parametrize("ends, kept", [
    ("succeeds", True),  # kept by the enclosing scope, until the transaction ends
    ("fails", False),  # forgotten with the savepoint's rollback, which gives the lock back
])
def test_a_row_taken_in_a_savepoint_of_the_shop_is_remembered_only_while_the_savepoint_stands(ends, kept):
    from inventarios.operation import Operation

    running = Operation()
    with running.scope():
        running.remember("outer", 1)
        with pytest.raises(ZeroDivisionError) if ends == "fails" else _nothing():
            with running.scope():
                running.remember("inner", 2)
                assert running.recall("outer") == ("outer", 1)
                if ends == "fails":
                    1 / 0
        assert (running.recall("inner") is not None) is kept
        assert running.recall("outer") == ("outer", 1)
    assert running.recall("outer") is None and not running.holding  # its transaction ended: nothing held


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@IN_THE_DATABASE
def test_the_retry_opens_the_operation_with_its_key_and_what_it_holds_ends_with_each_try(shop):
    from inventarios import locks, operation
    from inventarios.models import Operacion, Venta

    seen = []

    def sale():
        running = operation.current()
        seen.append((running.key, running.holding, locks.already_locked(Venta, made.pk)))
        locks.take(sale=made.pk)
        assert locks.already_locked(Venta, made.pk)
        return made

    made = shop.create_sale()
    assert locks.retried(sale) == made
    (key, holding, locked_before), = seen
    assert holding and not locked_before
    assert Operacion.objects.get(clave=key).registro == made.pk  # the key it carried is the one stored
    assert operation.current() is None  # nothing left open once the operation is done


@IN_THE_DATABASE
def test_a_row_locked_in_a_savepoint_that_rolls_back_is_locked_again(shop):
    from django.core.exceptions import ValidationError
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    from inventarios import locks
    from inventarios.models import Producto, Venta
    from inventarios.operation import current

    sale = shop.create_sale()
    product = Producto.objects.order_by("pk").first()

    def operation():
        running = current()
        try:
            with running.savepoint():  # a savepoint the shop opens, which fails
                locks.take(sale=sale.pk)
                raise ValidationError("refused")
        except ValidationError:
            pass
        assert not locks.already_locked(Venta, sale.pk)
        with CaptureQueriesContext(connection) as captured:
            locks.lock_sale_or_refuse(sale.pk)  # its lock went with the savepoint: taken again
            locks.lock_sale_or_refuse(sale.pk)  # and now held: not taken a third time
        locks.take(product=product.pk)
        return captured

    captured = locks.retried(operation)
    assert len([q for q in captured.captured_queries if q["sql"].startswith("SELECT")
                and "inventarios_venta" in q["sql"]]) == 1


@IN_THE_DATABASE
@pytest.mark.parametrize("order, refused", [
    (["sale", "product", "numbering"], False),
    (["sale", "numbering", "sale again"], False),  # a row it already holds: it waits for nobody
    (["numbering", "product"], False),  # a sale numbered as it is stored, then its lines: known, tolerated
    (["numbering", "sale"], True),
    (["new purchase", "product", "its purchase"], False),  # a row it inserted: nobody else sees it yet
    (["product", "sale"], True),
])
def test_a_row_taken_against_the_lock_order_is_refused_at_once_and_nothing_is_stored(shop, order, refused):
    from inventarios import locks
    from inventarios.models import Compra, Operacion, Producto
    from inventarios.operation import LockOutOfOrder

    sale = shop.create_sale()
    product = Producto.objects.order_by("pk").first()
    steps = {"sale": lambda: locks.take(sale=sale.pk), "sale again": lambda: locks.take(sale=sale.pk),
             "product": lambda: locks.take(product=product.pk), "numbering": lambda: locks.take(numbering=["Factura"]),
             "new purchase": lambda: made.append(Compra.objects.create(proveedor="Mayorista")),
             "its purchase": lambda: locks.take(purchase=made[0].pk)}
    made = []

    def operation():
        for step in order:
            steps[step]()
        Producto.objects.filter(pk=product.pk).update(nombre="tocado")

    stored = Operacion.objects.count()
    if refused:
        with pytest.raises(LockOutOfOrder, match="locked after"):
            locks.retried(operation)
    else:
        locks.retried(operation)
    assert Producto.objects.get(pk=product.pk).nombre == ("tocado" if not refused else product.nombre)
    assert Operacion.objects.count() == stored + (0 if refused else 1)


@IN_THE_DATABASE
def test_operations_run_one_after_another_in_a_callers_transaction_each_keep_their_own_order(shop):
    from django.db import transaction

    from inventarios import locks
    from inventarios.models import Producto

    sales = [shop.create_sale(), shop.create_sale()]
    product = Producto.objects.order_by("pk").first()

    def operation(sale):
        locks.take(sale=sale.pk, product=product.pk, numbering=["Factura"])

    with transaction.atomic():  # a back-office page voiding the selected sales, say
        for sale in sales:
            locks.retried(operation, sale)


@IN_THE_DATABASE
def test_the_operations_doings_are_set_for_a_block_and_set_back(shop):
    from inventarios import ledger, locks
    from inventarios.operation import current

    seen = []
    with ledger.prices_entered_by("cajera"):
        with ledger.prices_shown([(1, D("10"), D("0.25"))]):
            locks.retried(lambda: seen.append((current().prices_entered_by, current().prices_shown)))
        locks.retried(lambda: seen.append((current().prices_entered_by, current().prices_shown)))
    assert seen == [("cajera", frozenset({(1, D("10"), D("0.25"))})), ("cajera", frozenset())]
    assert current() is None
