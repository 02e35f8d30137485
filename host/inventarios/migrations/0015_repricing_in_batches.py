from django.db import migrations, models


class Migration(migrations.Migration):

    dependencies = [
        ("inventarios", "0014_till_sessions"),
    ]

    operations = [
        migrations.AddField(
            model_name="empresa",
            name="repreciado_hasta",
            field=models.BigIntegerField(blank=True, default=None, editable=False, null=True,
                                         verbose_name="repreciado hasta el producto"),
        ),
    ]
