# A sale a till took without a connection: when it was taken, and what the back office has to check.

from django.db import migrations, models


class Migration(migrations.Migration):

    dependencies = [
        ('inventarios', '0010_operation_keys'),
    ]

    operations = [
        migrations.AddField(
            model_name='venta',
            name='revisar',
            field=models.TextField(blank=True, default='', verbose_name='por revisar'),
        ),
        migrations.AddField(
            model_name='venta',
            name='tomada_sin_conexion',
            field=models.DateTimeField(blank=True, null=True, verbose_name='tomada sin conexión'),
        ),
    ]
