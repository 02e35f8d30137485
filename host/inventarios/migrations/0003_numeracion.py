from django.db import migrations, models

KINDS = ("Factura", "Nota_Entrega", "Nota_Credito", "Devolucion")


def numbering_rows(apps, schema_editor):
    Numeracion = apps.get_model("inventarios", "Numeracion")
    for kind in KINDS:
        Numeracion.objects.get_or_create(documento=kind)


class Migration(migrations.Migration):

    dependencies = [("inventarios", "0002_numbering_indexes")]

    operations = [
        migrations.CreateModel(
            name="Numeracion",
            fields=[
                ("id", models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name="ID")),
                ("documento", models.CharField(max_length=20, unique=True)),
            ],
            options={"verbose_name": "numeración", "verbose_name_plural": "numeraciones"},
        ),
        migrations.RunPython(numbering_rows, migrations.RunPython.noop),
    ]
