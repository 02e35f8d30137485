"""Sale payments and completion."""


def pagos_ventas(instance, Empresa):
    raise NotImplementedError("sender_control.pagos_ventas is not available in this build")


def concretar_ventas(instance, Empresa):
    empresa = Empresa.objects.all()[0]
    if (
        instance.venta.deuda == 0
        and not empresa.concretar_venta_manual
        and instance.venta.documento != "Nota_Credito"
        and instance.venta.documento != "Devolucion"
    ):
        instance.venta.concretada = True
        instance.venta.save()
    return 1
