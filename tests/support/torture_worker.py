"""A torture worker: a process of its own with its own connection, running a random mix of the
shop's operations until the time is up, and writing down what each did once it has committed."""

import random
import time
import traceback
from collections import Counter

from support.torture_operations import MIX, OPERATIONS, note_what_the_sale_held


# Each operation stores, in its own transaction, a category named after it: its witness. An
# operation applied twice leaves two witnesses; one that committed although the worker was told it
# failed leaves a witness the worker did not write down.
WITNESS = "torture {worker}-{n}"


def run_whole(operation, *args, witness=None):
    """The operation as the shop runs a till's work: whole, in one transaction that the shop retries on
    a deadlock, where the shop offers that; otherwise each record's save on its own."""
    from inventarios import services
    from inventarios.models import Categoria

    def witnessed():
        if witness is not None:
            Categoria.objects.create(nombre=witness)
        return operation(*args)

    retried = getattr(services, "retried", None)
    return retried(witnessed) if retried is not None else witnessed()


def lost_and_unretried(error):
    """Whether an operation's failure is a lost connection that the shop's retry gave up on, or a
    COMMIT whose outcome it could not learn."""
    from django.db import DatabaseError

    from inventarios import locks

    return isinstance(error, DatabaseError) and (locks.connection_lost(error) or type(error).__name__ == "OutcomeUnknown")


def worker(number, seconds, seed, results):
    """One worker's run: random operations of the mix until `seconds` are up, each committed one written
    down; puts its report on `results`."""
    from django.db import connection
    from django.db.models.signals import pre_delete

    from inventarios import services
    from inventarios.models import Producto, Venta

    connection.close()  # a connection of the worker's own
    pre_delete.connect(note_what_the_sale_held, sender=Venta)
    rng = random.Random(seed * 1000 + number)
    names, weights = zip(*MIX.items())
    ids = list(Producto.objects.values_list("pk", flat=True))
    from django.core.exceptions import ObjectDoesNotExist, ValidationError

    done, empty, refused, failed, log = Counter(), Counter(), Counter(), Counter(), []
    failures, witnessed, unretried, tried = [], [], 0, 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        name = rng.choices(names, weights)[0]
        tried += 1
        witness = WITNESS.format(worker=number, n=tried)
        try:
            record = run_whole(OPERATIONS[name], rng, ids, witness=witness)
        except (ObjectDoesNotExist, ValidationError):
            # The sale or purchase was voided or deleted by another till meanwhile, or numbered
            # (a line of it can no longer be put back): the shop refused.
            refused[name] += 1
            continue
        except Exception as error:  # every failure is counted, none ends the worker
            unretried += lost_and_unretried(error)
            kind = f"{name}: {type(error).__name__}: {str(error).splitlines()[0][:100] if str(error) else ''}"
            failed[kind] += 1
            if len(failures) < 2:
                failures.append(traceback.format_exc(limit=6))
            continue
        witnessed.append(witness)
        if record is None:
            empty[name] += 1
        else:
            done[name] += 1
            log.append(record)  # the transaction has committed
    results.put({"done": done, "empty": empty, "refused": refused, "failed": failed, "log": log, "failures": failures,
                 "witnessed": witnessed, "unretried": unretried,
                 "retries": getattr(services, "RETRIES", Counter()).copy() if hasattr(services, "RETRIES") else Counter()})
