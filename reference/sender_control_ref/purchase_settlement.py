"""Purchase payments and completion."""


def pagos_compras(instance, Empresa):
    raise NotImplementedError("sender_control.pagos_compras is not available in this build")


def concretar_compras(instance, /):
    raise NotImplementedError("sender_control.concretar_compras is not available in this build")
