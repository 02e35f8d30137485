"""The till's search: each product's name as it is searched, kept by the database, and an index
on it that each database answers "% word%" with.

PostgreSQL needs the pg_trgm and unaccent extensions (docs/deployment.md): they are created
here, which takes a superuser or, from PostgreSQL 13 on, the right to create in the database.
"""

from django.db import migrations, models

import inventarios.models

try:
    from django.contrib.postgres.operations import TrigramExtension, UnaccentExtension
except ImportError:  # no PostgreSQL driver, so the shop's database is another
    EXTENSIONS = []
else:
    EXTENSIONS = [TrigramExtension(), UnaccentExtension()]

# An index may only call a function that always answers the same, which unaccent() is not
# declared to be (its dictionary could change): this one names the dictionary, so it is.
SEARCH_FUNCTION = r"""
CREATE OR REPLACE FUNCTION inventarios_busqueda(text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$
    SELECT ' ' || regexp_replace(lower(public.unaccent('public.unaccent'::regdictionary, $1)), '[^a-z0-9]+', ' ', 'g')
$$
"""

INDEXES = {
    "postgresql": (
        # Without a pending list: a catalogue loaded or repriced in bulk would leave thousands of
        # entries there, which every search then reads one by one until a vacuum merges them.
        ["CREATE INDEX producto_busqueda_trgm ON inventarios_producto USING gin (busqueda gin_trgm_ops) "
         "WITH (fastupdate = off)",
         # The names that start with what was typed, in their order: a B-tree in the "C" collation.
         'CREATE INDEX producto_busqueda_orden ON inventarios_producto ((busqueda COLLATE "C"))'],
        ["DROP INDEX IF EXISTS producto_busqueda_trgm", "DROP INDEX IF EXISTS producto_busqueda_orden"],
    ),
    # A name's words of three letters or more, every one of them (no stop words: "con", "sin", "por"
    # are words of the catalogue); shorter words are read from the lowered name's own index.
    "mysql": (
        ["SET SESSION innodb_ft_enable_stopword = OFF",
         "ALTER TABLE inventarios_producto ADD FULLTEXT INDEX producto_nombre_palabras (nombre)",
         "SET SESSION innodb_ft_enable_stopword = ON",
         "CREATE INDEX producto_busqueda ON inventarios_producto (busqueda)"],
        ["DROP INDEX producto_nombre_palabras ON inventarios_producto",
         "DROP INDEX producto_busqueda ON inventarios_producto"],
    ),
    "sqlite": (
        ["CREATE INDEX producto_busqueda ON inventarios_producto (busqueda)"],
        ["DROP INDEX IF EXISTS producto_busqueda"],
    ),
}


def on_this_database(statements):
    def run(apps, schema_editor):
        for sql in statements(schema_editor.connection.vendor):
            schema_editor.execute(sql)
    return run


def search_function(vendor):
    return [SEARCH_FUNCTION] if vendor == "postgresql" else []


def no_search_function(vendor):
    return ["DROP FUNCTION IF EXISTS inventarios_busqueda(text)"] if vendor == "postgresql" else []


class Migration(migrations.Migration):

    dependencies = [
        ('inventarios', '0011_offline_sales'),
    ]

    operations = [
        *EXTENSIONS,
        migrations.RunPython(on_this_database(search_function), on_this_database(no_search_function), atomic=False),
        migrations.AddField(
            model_name='producto',
            name='busqueda',
            field=models.GeneratedField(db_persist=True, expression=inventarios.models.SearchText('nombre'), output_field=models.CharField(max_length=130), verbose_name='búsqueda'),
        ),
        migrations.RunPython(on_this_database(lambda vendor: INDEXES[vendor][0]),
                             on_this_database(lambda vendor: INDEXES[vendor][1]), atomic=False),
    ]
