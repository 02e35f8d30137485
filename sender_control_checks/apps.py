from django.apps import AppConfig


class SenderControlChecksConfig(AppConfig):
    name = "sender_control_checks"
    verbose_name = "sender_control: record contract"

    def ready(self):
        from django.core import checks

        from .checks import check_record_contract

        checks.register(check_record_contract, "models")
