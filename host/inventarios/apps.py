from django.apps import AppConfig


class InventariosConfig(AppConfig):
    name = "inventarios"
    verbose_name = "Inventarios"

    def ready(self):
        from . import signals  # noqa: F401  (connects the hooks that call sender_control)
