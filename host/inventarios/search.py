"""What the till finds as the cashier types: products by their code's start or by their words.

A code typed whole (what a scanner sends) answers that one product at once. Otherwise the
products whose code starts with the text come first, then those whose name holds every word
typed, in any order, each at the start of one of the name's words, accents and case aside: the
names that start with the whole text first, then the rest, each group in the names' order (of
more names than the limit, the first the database's index finds). Each database answers
from its own index on the name as it is searched (models.SearchText, a column the database keeps
itself): PostgreSQL from a trigram index, MariaDB from a FULLTEXT index for words of three
letters or more, SQLite from the column's own index. The price-list entries of every product
found come in one more query.
"""

import functools
import re
import unicodedata

from django.db import connection, models
from django.db.models import Lookup, Prefetch, Q, prefetch_related_objects
from django.db.models.functions import Collate

from .models import Precios, Producto

WORD = re.compile(r"[a-z0-9]+")
# A scanner's code, or the longest start of one worth looking up (the code field keeps 40).
CODE_LENGTH = Producto._meta.get_field("codigo").max_length
# The shortest word of which PostgreSQL's trigram index narrows the names down.
TRIGRAM_SHORTEST = 3


@functools.cache
def fulltext_shortest():
    """The shortest word MariaDB's FULLTEXT index keeps: the server's innodb_ft_min_token_size (3
    unless it was set otherwise), read once a process."""
    with connection.cursor() as cursor:
        cursor.execute("SELECT @@innodb_ft_min_token_size")
        return int(cursor.fetchone()[0])


def plain_words(text):
    """The words of `text` as the search compares them: lower case, without accents."""
    decomposed = unicodedata.normalize("NFKD", text.lower())
    return WORD.findall("".join(char for char in decomposed if not unicodedata.combining(char)))


class MatchesWords(Lookup):
    """MariaDB's FULLTEXT match of every word by its start (`+harina* +maiz*`): a lookup, which
    MariaDB reads its index for, where a plain boolean expression would be compared with 1."""

    lookup_name = "matches_words"

    def __init__(self, words):
        super().__init__(models.F("nombre"), " ".join(f"+{word}*" for word in words))  # letters and digits only

    def as_sql(self, compiler, connection):
        column, params = compiler.compile(self.lhs)
        return f"MATCH ({column}) AGAINST (%s IN BOOLEAN MODE)", [*params, self.rhs]


def searched(lookup, text):
    """The searched name compared with `text` (plain words): MariaDB's LIKE compares by the
    column's collation, without accents, where Django's own `contains` would compare bytes."""
    if connection.vendor == "mysql":
        lookup = "i" + lookup
    return Q(**{f"busqueda__{lookup}": text})


def word_starts(words):
    """Products whose name has a word starting with each of `words`."""
    indexed = []
    if connection.vendor == "mysql":
        indexed = [word for word in words if len(word) >= fulltext_shortest()]
    condition = Q(MatchesWords(indexed)) if indexed else Q()
    for word in words:
        if word not in indexed:
            condition &= searched("contains", " " + word)
    return condition


def starting(field, text):
    """Values of `field` that start with `text`, as a range of the field's index."""
    if connection.vendor == "postgresql":
        return Q(**{f"{field}__startswith": text})  # the pattern or trigram index
    if connection.vendor == "mysql":
        return Q(**{f"{field}__istartswith": text})  # the collation's LIKE reads the index
    return Q(**{f"{field}__gte": text, f"{field}__lt": text + "\U0010ffff"})


def matching(text):
    """Every product the text names, by its code's start or its words, unranked (the back office's
    product search and pickers)."""
    text = text.strip()
    words = plain_words(text)
    condition = starting("codigo", text) if text and " " not in text else Q(pk__in=[])
    return condition | word_starts(words) if words else condition


def find_products(text, limit=20):
    # What a database cannot take in a text (PostgreSQL refuses a NUL) names no product either.
    text = "".join(char for char in text if not unicodedata.category(char).startswith("C")).strip()
    if not text:
        return []
    found = list(Producto.objects.filter(codigo=text)[:1]) if len(text) <= CODE_LENGTH else []
    if not found:
        found = search(text, limit)
    prefetch_related_objects(found, Prefetch("precios", queryset=Precios.objects.order_by("pk")))
    return found


def search(text, limit):
    found = []
    if " " not in text and len(text) <= CODE_LENGTH:
        found = list(Producto.objects.filter(starting("codigo", text)).order_by("codigo", "pk")[:limit])
    words = plain_words(text)
    if not words:
        return found
    # The names that start with the whole text, then the rest, each read only up to the limit.
    for names in (names_starting, names_with_words):
        if len(found) < limit:
            seen = {product.pk for product in found}
            found += [product for product in names(words, limit) if product.pk not in seen][:limit - len(found)]
    return found


def names_starting(words, limit):
    """Products whose searched name starts with the words as typed, in its order. PostgreSQL reads
    them from the name's index in the "C" collation (the searched name is plain letters, digits and
    spaces), which its pattern matching and its order both follow."""
    text = " " + " ".join(words)
    if connection.vendor == "postgresql":
        return list(Producto.objects.alias(plain=Collate("busqueda", "C")).filter(plain__startswith=text)
                    .order_by(Collate("busqueda", "C"), "pk")[:limit])
    return list(Producto.objects.filter(starting("busqueda", text)).order_by("busqueda", "pk")[:limit])


def names_with_words(words, limit):
    """Products with every word at a word's start, shown in the names' order. SQLite walks the
    name's index in that order and stops at the limit. PostgreSQL's trigram index and MariaDB's
    FULLTEXT index find every name that holds the words, and sorting thousands of them would read
    each one's row: they answer the first they find, sorted here, and a cashier who meets too many
    types one more word."""
    names = Producto.objects.filter(word_starts(words))
    shortest = fulltext_shortest() if connection.vendor == "mysql" else TRIGRAM_SHORTEST
    if connection.vendor == "sqlite" or not any(len(word) >= shortest for word in words):
        return list(names.order_by("busqueda", "pk")[:limit])
    return sorted(names.order_by()[:limit], key=lambda product: (plain_words(product.nombre), product.pk))
