from django.apps import AppConfig
from django.core.exceptions import ImproperlyConfigured


class SenderControlChecksConfig(AppConfig):
    name = "sender_control_checks"
    verbose_name = "sender_control: record contract"

    def ready(self):
        from django.core import checks

        from .checks import check_loading, check_record_contract

        checks.register(check_record_contract, "models")
        # A shop imports sender_control as its own app gets ready (to connect its hooks), and that
        # import fails when the module cannot load: said here first, in the check's own words, as
        # this app comes before the shop's in INSTALLED_APPS.
        for error in check_loading():
            raise ImproperlyConfigured(f"({error.id}) {error.msg}\n\tHINT: {error.hint}") from None
