"""Purchase-line costing in two currencies."""

import decimal  # noqa: F401


def moneda_cambiaria_compras(instance, Empresa):
    raise NotImplementedError("sender_control.moneda_cambiaria_compras is not available in this build")
