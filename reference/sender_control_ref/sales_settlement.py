"""Sale payments and completion."""


def pagos_ventas(instance, Empresa):
    empresa = Empresa.objects.all()[0]
    if instance.variante != None and instance.variante.porcentaje != 0.0:
        _apply_with_variation(instance, empresa)
    else:
        _apply_plain(instance, empresa)
    return instance


def _convert_tendered(instance, empresa):
    instance.monto = instance.monto_tipo_pago * instance.tipo_pago.tasa_recibo
    instance.monto_moneda_cambio = instance.monto / empresa.valor_cambiario


def _rewrite_tendered(instance, debt, debt_mc):
    if instance.tipo_pago.moneda_cambio == True:
        instance.monto_tipo_pago = debt_mc
    elif instance.tipo_pago.tasa_recibo == 1:
        instance.monto_tipo_pago = debt
    else:
        instance.monto_tipo_pago = debt / instance.tipo_pago.tasa_recibo


def _settled_exchange(instance, empresa, amount, debt_mc):
    recibo_mc = amount / debt_mc if debt_mc > 0 else empresa.valor_cambiario
    if recibo_mc == empresa.valor_cambiario:
        return instance.venta.deuda_mc
    return instance.venta.total_mc - instance.venta.pagado_mc


def _mark_for_invoicing(instance, empresa):
    if empresa.generar_factura_pospago:
        instance.venta.generar_factura = True
        instance.venta.save()


def _settle_plain(instance, empresa):
    instance.monto = instance.venta.deuda
    _rewrite_tendered(instance, instance.venta.deuda, instance.venta.deuda_mc)
    instance.monto_moneda_cambio = _settled_exchange(instance, empresa, instance.monto, instance.venta.deuda_mc)
    _mark_for_invoicing(instance, empresa)


def _apply_plain(instance, empresa):
    _convert_tendered(instance, empresa)
    if instance.monto < 0 or instance.monto == instance.venta.deuda:
        _settle_plain(instance, empresa)
    elif instance.monto > instance.venta.deuda:
        instance.venta.vuelto = instance.monto - instance.venta.deuda
        _settle_plain(instance, empresa)
    elif instance.tipo_pago.moneda_cambio == True and instance.monto_tipo_pago == instance.venta.deuda_mc:
        instance.monto = instance.venta.deuda


def _settle_with_variation(instance, empresa, deuda_variante, deuda_variante_mc, covered_mc):
    instance.pagovariante = deuda_variante - instance.monto
    if instance.tipo_pago.moneda_cambio != True:
        instance.pagovariante_mc = instance.pagovariante / empresa.valor_cambiario
    else:
        instance.pagovariante_mc = deuda_variante_mc - covered_mc
    instance.monto = instance.monto + instance.pagovariante
    instance.monto_moneda_cambio = covered_mc + instance.pagovariante_mc
    _mark_for_invoicing(instance, empresa)


def _pay_part_with_variation(instance, empresa, surcharge_rate, deuda_variante, deuda_variante_mc):
    if instance.tipo_pago.moneda_cambio == True:
        monto_mc = instance.monto_tipo_pago - (instance.monto_tipo_pago * surcharge_rate)
        working = monto_mc * instance.tipo_pago.tasa_recibo
        instance.monto = instance.monto_tipo_pago * instance.tipo_pago.tasa_recibo
        instance.pagovariante = instance.monto - working
        if instance.monto_tipo_pago == deuda_variante_mc:
            instance.monto = deuda_variante
    elif instance.tipo_pago.tasa_recibo == 1:
        surcharge = instance.monto_tipo_pago * surcharge_rate
        instance.monto = instance.monto_tipo_pago - surcharge
        working = instance.monto
        instance.pagovariante = instance.monto_tipo_pago - instance.monto
        instance.monto = instance.monto + instance.pagovariante
    else:
        working = instance.monto_tipo_pago * instance.tipo_pago.tasa_recibo
        surcharge = working * surcharge_rate
        instance.monto = working - surcharge
        instance.pagovariante = working - instance.monto
        working = instance.monto
    if instance.tipo_pago.moneda_cambio != True:
        instance.pagovariante_mc = instance.pagovariante / empresa.valor_cambiario
    else:
        instance.pagovariante_mc = instance.pagovariante / instance.tipo_pago.tasa_recibo
    instance.monto_moneda_cambio = (working / empresa.valor_cambiario) + instance.pagovariante_mc


def _apply_with_variation(instance, empresa):
    surcharge_rate = instance.variante.porcentaje / 100
    deuda_variante = instance.venta.deuda * (surcharge_rate + 1)
    deuda_variante_mc = instance.venta.deuda_mc * (surcharge_rate + 1)
    _convert_tendered(instance, empresa)
    if instance.monto < 0 or instance.monto == deuda_variante:
        instance.monto = instance.venta.deuda
        _rewrite_tendered(instance, deuda_variante, deuda_variante_mc)
        covered_mc = _settled_exchange(instance, empresa, instance.monto, deuda_variante_mc)
        _settle_with_variation(instance, empresa, deuda_variante, deuda_variante_mc, covered_mc)
    elif instance.monto > deuda_variante:
        instance.venta.vuelto = instance.monto - deuda_variante
        instance.monto = instance.venta.deuda
        _rewrite_tendered(instance, deuda_variante, deuda_variante_mc)
        covered_mc = _settled_exchange(instance, empresa, deuda_variante, deuda_variante_mc)
        _settle_with_variation(instance, empresa, deuda_variante, deuda_variante_mc, covered_mc)
    else:
        _pay_part_with_variation(instance, empresa, surcharge_rate, deuda_variante, deuda_variante_mc)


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
