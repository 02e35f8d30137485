"""What the till finds for what cashiers type, on the shop's database (SQLite, PostgreSQL and
MariaDB alike): accents and case aside, words in any order, each at a word's start, codes by their
start, the name's start ranked first; and a product stored in bulk is found like any other."""

from decimal import Decimal

import pytest


CATALOGUE = [
    ("Harina de maíz PAN", "7591001"),
    ("Harina de trigo Robin Hood", "7591002"),
    ("Azúcar refinada Montalbán", "7591003"),
    ("Cereal Zucaritas azucarado", "7592001"),
    ("Café molido Ávila", "7592002"),
    ("Ron Santa Teresa añejo", "7593001"),
    ("Ron Cacique", "7593002"),
    ("Aceite de girasol Caroní", "7593003"),
    ("Aceite Tres Coronas", "7594001"),
    ("Crema de ron con leche", "7594002"),
    ("Jabón azul Las Llaves", "7594003"),
    ("Champú Coca-Cola sin sal", "8075910"),
    ("Atún en aceite Margarita", "1234"),
    ("ÑAME PELADO", "12345"),
]


def stored_in_bulk(rows):
    from inventarios.models import Producto

    # As a catalogue load stores them: no save of any product runs.
    return Producto.objects.bulk_create([Producto(nombre=name, codigo=code, precio=Decimal("10.00"))
                                         for name, code in rows])


@pytest.fixture(scope="module")
def committed_catalogue(django_db_setup, django_db_blocker):
    # Committed once for the module: MariaDB's FULLTEXT index holds only what is committed.
    from inventarios.models import Producto

    with django_db_blocker.unblock():
        stored = stored_in_bulk(CATALOGUE)
        yield
        Producto.objects.filter(pk__in=[product.pk for product in stored]).delete()


@pytest.fixture
def catalogue(committed_catalogue, db):
    pass


def found(text):
    from inventarios import till

    return [product.nombre for product in till.find_products(text)]


def names(*starts):
    return [next(name for name, _ in CATALOGUE if name.startswith(start)) for start in starts]


@pytest.mark.parametrize("typed, expected", [
    # Accents and case, either way round.
    ("maiz", names("Harina de maíz")),
    ("MAÍZ", names("Harina de maíz")),
    ("cafe", names("Café")),
    ("CAFÉ", names("Café")),
    ("avila", names("Café")),
    ("jabon", names("Jabón")),
    ("champu", names("Champú")),
    ("atun", names("Atún")),
    ("name", names("ÑAME")),
    # Words in any order, each from a word's start, and short words as well as long ones.
    ("harina maiz", names("Harina de maíz")),
    ("maiz harina", names("Harina de maíz")),
    ("maíz harina", names("Harina de maíz")),
    ("harina de maíz", names("Harina de maíz")),
    ("ha ma", names("Harina de maíz")),
    ("cola", names("Champú")),
    ("coca-cola", names("Champú")),
    # A word's start, never its middle: "ron" is no "Caroní" nor "Coronas"; the names that start
    # with the text come first, then those with it at a word's start.
    ("ron", names("Ron Cacique", "Ron Santa", "Crema de ron")),
    ("azucar", names("Azúcar", "Cereal")),
    ("harina", names("Harina de maíz", "Harina de trigo")),
    ("aceite", names("Aceite de girasol", "Aceite Tres", "Atún")),
    ("xyz", []),
    ("", []),
    ("%", []),
    ("   ", []),
    ("caf\x00e", names("Café")),
])
@pytest.mark.django_db
def test_what_cashiers_type(catalogue, typed, expected):
    assert found(typed) == expected


@pytest.mark.parametrize("typed, expected", [
    # A code typed whole is that product alone, though others start with it.
    ("1234", names("Atún")),
    ("7591001", names("Harina de maíz")),
    # A code's start, never its middle: 8075910 holds "7591" and is not found by it.
    ("7591", names("Harina de maíz", "Harina de trigo", "Azúcar")),
    ("759", names("Harina de maíz", "Harina de trigo", "Azúcar", "Cereal", "Café", "Ron Santa", "Ron Cacique",
                  "Aceite de girasol", "Aceite Tres", "Crema", "Jabón")),
    ("80759", names("Champú")),
])
@pytest.mark.django_db
def test_codes_from_their_start(catalogue, typed, expected):
    assert found(typed) == expected


@pytest.mark.django_db(transaction=True)
def test_a_product_renamed_or_stored_in_bulk_is_found_by_its_new_name():
    from inventarios.models import Producto

    stored_in_bulk([("Mortadela Plumrose", "9001")])
    assert found("mortadela") == ["Mortadela Plumrose"]
    Producto.objects.filter(codigo="9001").update(nombre="Salchichón Plumrose")
    stored_in_bulk([("Pasta larga Capri", "555")])
    assert found("mortadela") == [] and found("salchichon plum") == ["Salchichón Plumrose"]
    assert found("capri pasta") == ["Pasta larga Capri"]


@pytest.mark.django_db
def test_the_results_and_their_entries_are_read_in_a_few_queries(catalogue, django_assert_max_num_queries):
    from inventarios import till
    from inventarios.models import Precios, Producto
    from inventarios.views import product_as_json

    for product in Producto.objects.all():
        Precios.objects.bulk_create([Precios(producto=product, nombre=f"Lista {n}", precio=n) for n in (2, 1)])
    with django_assert_max_num_queries(2):  # the exact code, then the entries
        [scanned] = till.find_products("1234")
    # No such code, the codes' starts, the names from their start, the rest, then the entries.
    with django_assert_max_num_queries(5):
        products = [product_as_json(product) for product in till.find_products("759")]
    assert len(products) == 11 and [entry["name"] for entry in products[0]["entries"]] == ["Lista 2", "Lista 1"]
    assert [entry["price"] for entry in product_as_json(scanned)["entries"]] == ["2.000000", "1.000000"]
