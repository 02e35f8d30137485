from django.db import migrations, models


class Migration(migrations.Migration):
    """Each numbering row keeps the last number drawn of its kind. The rows start with none: the
    first number of each kind drawn after this migration is worked out from the stored sales, as
    before, and kept from then on."""

    dependencies = [("inventarios", "0015_repricing_in_batches")]

    operations = [
        migrations.AddField(
            model_name="numeracion",
            name="serie",
            field=models.CharField(blank=True, default="", max_length=20, verbose_name="serie"),
        ),
        migrations.AddField(
            model_name="numeracion",
            name="ultimo",
            field=models.IntegerField(blank=True, null=True, verbose_name="último número"),
        ),
    ]
