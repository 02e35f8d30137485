"""The till's pages and the day's close, behind the shop's login.

Selling at the till needs the right to add sales; the day's close, the right to see them. The
page asks the server for products as the cashier types, and posts the whole sale once, when it
is completed (inventarios.till stores it); the receipt and the close are read from what is stored.
"""

import datetime
import functools
import hashlib
import json
from decimal import Decimal, InvalidOperation
from pathlib import Path

from django.conf import settings as django_settings
from django.contrib.auth.decorators import login_required, permission_required
from django.core.exceptions import ValidationError
from django.db.models import Prefetch, prefetch_related_objects
from django.http import Http404, HttpResponse, JsonResponse
from django.templatetags.static import static
from django.shortcuts import get_object_or_404, redirect, render
from django.urls import reverse
from django.utils import timezone
from django.views.decorators.http import require_GET, require_POST

from . import books, closing, drawer, once, repricing, till
from .models import (
    Caja, DetallePago, DetalleVenta, Documento, Empresa, MovimientoCaja, Precios, Producto, SesionCaja, Tipo_Pago,
    Venta, exchange_places,
)
from .money import LOCAL_PLACES, Amounts, quantity, trimmed
from .refusals import code_of, text

SELL = "inventarios.add_venta"
SEE_SALES = "inventarios.view_venta"
SUPERVISE = drawer.SUPERVISE


def staff_only(permission):
    """Logged in (through the admin's login page) and holding `permission`."""
    def decorate(view):
        return login_required(permission_required(permission, raise_exception=True)(view), login_url="admin:login")
    return decorate


def refusal_answer(code, **values):
    """A till's JSON refusal: its text as the page shows it, beside its code."""
    return {"error": text(code, **values), "code": code}


def refused(code, status, **values):
    return JsonResponse(refusal_answer(code, **values), status=status)


def product_as_json(product):
    """A product as the till shows and keeps it; each price carries the shop's proof that it is the
    catalogue's now, which a sale taken without a connection sends back (till.proven_price)."""
    entries = sorted(product.precios.all(), key=lambda entry: entry.pk)
    return {
        "id": product.pk, "name": product.nombre, "code": product.codigo or "",
        "price": str(product.precio), "price_mc": str(product.precio_moneda_cambio),
        "proof": till.price_proof(product.pk, None, product.precio, product.precio_moneda_cambio),
        "stock": str(product.stock), "moves_stock": product.mueve_stock, "blocked": product.bloqueado,
        "entries": [{"id": entry.pk, "name": entry.nombre or f"Precio {entry.pk}", "price": str(entry.precio),
                     "price_mc": str(entry.precio_moneda_cambio),
                     "proof": till.price_proof(product.pk, entry.pk, entry.precio, entry.precio_moneda_cambio)}
                    for entry in entries],
    }


def till_settings():
    """The rate and the payment types, as the till shows them and keeps them for selling offline."""
    company = Empresa.objects.all().first()
    payment_types = [{"id": kind.pk, "name": kind.nombre, "exchange": kind.moneda_cambio,
                      "rate": str(kind.rate(company))} for kind in Tipo_Pago.objects.order_by("pk")]
    return company, {"rate": str(company.valor_cambiario) if company is not None else "0",
                     "local_places": LOCAL_PLACES, "exchange_places": Amounts(exchange_places()).places,
                     "payment_types": payment_types}


@staff_only(SELL)
@require_GET
def till_page(request):
    if drawer.open_session(request.user) is None:
        return redirect("till-session")  # a till sells only in an open session
    company, settings = till_settings()
    settings.update(cashier=request.user.get_username(),
                    products_url=reverse("till-products"), sell_url=reverse("till-sell"),
                    catalogue_url=reverse("till-catalogue"), worker_url=reverse("till-worker"),
                    page_url=reverse("till"), prices_url=reverse("till-prices"),
                    poll_seconds=django_settings.TILL_POLL_SECONDS)
    return render(request, "inventarios/till.html", {"settings": settings, "company": company,
                                                     "payment_types": settings["payment_types"]})


@staff_only(SELL)
@require_GET
def till_products(request):
    found = till.find_products(request.GET.get("q", "")[:120])
    prefetch_related_objects(found, "precios")
    found = repricing.shown_at_the_rate(found, Empresa.objects.all().first())
    return JsonResponse({"products": [product_as_json(product) for product in found]})


CATALOGUE_PAGE = 500
# The most products one poll of the till's prices asks for: a sale's lines.
POLLED_PRODUCTS = 200


def current_rate():
    company = Empresa.objects.all().first()
    return company.valor_cambiario if company is not None else Decimal(0)


@staff_only(SELL)
@require_GET
def till_prices(request):
    """The rate and the prices as they stand now, for a till that polls: the company's rate, each
    payment type's, and the products it names (`ids=1,2,3`, the lines of its sale) as the search
    answers them. The till compares them with what it shows, and shows the new ones."""
    asked = request.GET.get("ids", "")
    try:
        ids = sorted({int(part) for part in asked.split(",") if part.strip()})
    except ValueError:
        ids = [0]
    if ids and not 0 < ids[0] <= ids[-1] < 2 ** 63:  # the keys a database's integer keeps
        return refused("till.bad_products", 400, text=asked[:40])
    if len(ids) > POLLED_PRODUCTS:
        return refused("till.too_many_products", 400, most=POLLED_PRODUCTS)
    company = Empresa.objects.all().first()
    products = list(Producto.objects.filter(pk__in=ids).order_by("pk").prefetch_related(
        Prefetch("precios", queryset=Precios.objects.order_by("pk"))))
    repricing.shown_at_the_rate(products, company)  # a product set_rate has not reached yet, at the rate
    return JsonResponse({
        "rate": str(company.valor_cambiario if company is not None else Decimal(0)),
        "payment_types": [{"id": kind.pk, "rate": str(kind.rate(company))} for kind in Tipo_Pago.objects.order_by("pk")],
        "products": [product_as_json(product) for product in products],
    })


@staff_only(SELL)
@require_GET
def till_catalogue(request):
    """The catalogue a page at a time, in the order of the products' ids: `despues` is the last id
    the till has, and `next` the one to ask after (null at the end). The till keeps it to sell
    without a connection; the rate and payment types come with every page."""
    try:
        after = max(int(request.GET.get("despues") or 0), 0)
        size = min(max(int(request.GET.get("cuantos") or CATALOGUE_PAGE), 1), 2000)
    except ValueError:
        return refused("till.bad_catalogue_page", 400)
    page = list(Producto.objects.filter(pk__gt=after).order_by("pk").prefetch_related("precios")[:size])
    company, settings = till_settings()
    repricing.shown_at_the_rate(page, company)
    return JsonResponse({
        "products": [product_as_json(product) for product in page],
        "next": page[-1].pk if len(page) == size else None,
        "settings": settings, "at": timezone.now().isoformat(),
    })


@require_GET
def till_worker(request):
    """The till's service worker, under /till/ so that it may answer for the till's page: it keeps
    the page and its scripts to open them without a connection. It names nothing private, so it is
    served without the login (the browser fetches it on its own to look for a new version)."""
    assets = [static(name) for name in OFFLINE_ASSETS]
    # A new version of the worker or of what it keeps makes the browser install it again.
    digests = map(_asset_digest, (*OFFLINE_ASSETS, "inventarios/till-worker.js"))
    version = hashlib.sha256("|".join([*assets, *digests]).encode()).hexdigest()[:16]
    config = json.dumps({"version": version, "page": reverse("till"), "assets": assets})
    response = HttpResponse(f"const CONFIG = {config};\n{WORKER.read_text(encoding='utf-8')}",
                            content_type="text/javascript; charset=utf-8")
    response["Cache-Control"] = "no-cache"
    return response


STATIC = Path(__file__).resolve().parent / "static"
WORKER = STATIC / "inventarios" / "till-worker.js"
OFFLINE_ASSETS = ("inventarios/till.css", "inventarios/print.css", "inventarios/till-offline.js",
                  "inventarios/till.js")


@functools.cache
def _asset_digest(name):
    path = STATIC / name
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else ""


def posted_json(body):
    """What the till's page posted; ValueError for anything that is not JSON, or is nested deeper
    than the parser goes (no sale is)."""
    try:
        return json.loads(body.decode("utf-8"))
    except RecursionError:
        raise ValueError("the posted JSON is nested too deep") from None


def sale_answer(sold):
    return {"sale": sold.sale, "receipt": reverse("till-receipt", args=[sold.sale]), "key": str(sold.key)}


# How long a page waits before it asks again about a sale another request is still storing (seconds).
ASK_AGAIN = 2


@staff_only(SELL)
@require_POST
def till_sell(request):
    """Stores the sale the page completed, under the key the page drew for it: a key stored already
    is answered with the sale first stored under it, and nothing more is stored."""
    incomplete = refused("till.incomplete", 400)
    try:
        data = posted_json(request.body)
    except (ValueError, UnicodeDecodeError):
        return incomplete
    session = drawer.open_session(request.user)
    if session is None:
        # A sale is taken only in the cashier's open session; one already stored under its key (its
        # answer was lost before the session was closed) is answered as stored.
        try:
            earlier = till.stored_sale(once.key_from(data.get("key") if isinstance(data, dict) else None))
        except ValueError:
            earlier = None
        if earlier is not None:
            return JsonResponse({**sale_answer(earlier), "repeated": True})
        return JsonResponse({**refusal_answer("till.no_session"), "open": reverse("till-session")}, status=409)
    try:
        key = once.key_from(data.get("key") if isinstance(data, dict) else None)
    except ValueError:
        return refused("till.no_key", 400)
    # A sale the till queued while the shop could not be reached also carries "offline": when it
    # was taken and the proof of each price shown; it is stored under its key like any other.
    try:
        items, tenders, document, cedula = till.order_from(data)
        offline = till.offline_from(data, len(items))
        sold = till.sell_once(items, tenders, document, request.user, cedula, key, offline, session=session)
    except ValueError:
        return incomplete
    except till.Refused as refusal:
        return JsonResponse(refused_at_rate(refusal, data.get("rate") if isinstance(data, dict) else None),
                            status=409)
    except once.Pending:
        answer = JsonResponse({**refusal_answer("till.pending"), "pending": True}, status=409)
        answer["Retry-After"] = str(ASK_AGAIN)
        return answer
    except once.OutcomeUnknown:
        # Said so, and never "not stored": the page asks again by the key once the shop is back.
        answer = JsonResponse({**refusal_answer("till.outcome_unknown"), "unknown": True}, status=503)
        answer["Retry-After"] = str(ASK_AGAIN)
        return answer
    return JsonResponse({**sale_answer(sold), "repeated": sold.repeated})


@staff_only(SELL)
@require_GET
def till_sale_stored(request, key):
    """Whether the sale the page sent under `key` is stored: the page asks when an answer was lost."""
    try:
        key = once.key_from(key)
    except ValueError:
        return refused("till.bad_key", 400)
    sold = till.stored_sale(key)
    if sold is None:
        return JsonResponse({"stored": False}, status=404)
    return JsonResponse({"stored": True, **sale_answer(sold)})


def rate_text(rate):
    return trimmed(rate).replace(".", ",")


def refused_at_rate(refusal, shown_rate):
    """A refusal, and when the till priced the sale at another rate than the company's now (a new
    rate was set while the cashier took the money), that too: the sale is charged at the rate and
    prices of the moment it is completed (docs/exchange-rate.md), so the till shows the new ones
    and the cashier takes what is missing. The answer keeps the refusal's code."""
    message = str(refusal)
    answer = {"error": message, "code": refusal.code}
    rate = current_rate()
    try:
        shown = Decimal(str(shown_rate))
    except (InvalidOperation, ValueError):
        return answer
    if shown_rate is not None and shown.is_finite() and shown != rate:
        answer.update(rate=str(rate), prices_changed=True,
                      error=text("till.rate_changed", shown=rate_text(shown), rate=rate_text(rate), refusal=message))
    return answer


def document_label(sale):
    if sale.factura:
        return f"Factura {sale.factura}"
    if sale.nota_entrega:
        return f"Nota de entrega {sale.nota_entrega}"
    return f"Venta {sale.pk}"


@staff_only(SELL)
@require_GET
def till_receipt(request, pk):
    sale = get_object_or_404(Venta, pk=pk)
    if sale.documento in (Documento.NOTA_CREDITO, Documento.DEVOLUCION):
        raise Http404("a till's receipt is for a sale")
    amounts = Amounts(exchange_places())
    lines = [{"product": line.producto.nombre, "quantity": quantity(line.cantidad),
              "price": amounts.local(line.precio), "price_mc": amounts.exchange(line.precio_moneda_cambio),
              "total": amounts.local(line.cantidad * line.precio - line.descuento),
              "total_mc": amounts.exchange(line.cantidad * line.precio_moneda_cambio)}
             for line in DetalleVenta.objects.filter(venta=sale).select_related("producto").order_by("pk")]
    payments = [{"type": payment.tipo_pago.nombre,
                 "tendered": amounts.in_unit(payment.monto_recibido, payment.tipo_pago.moneda_cambio),
                 "local": amounts.local(payment.monto), "exchange": amounts.exchange(payment.monto_moneda_cambio)}
                for payment in DetallePago.objects.filter(venta=sale).select_related("tipo_pago").order_by("pk")]
    rate = next((line.tasa for line in DetalleVenta.objects.filter(venta=sale).order_by("pk")[:1]), None)
    if not rate:
        company = Empresa.objects.all().first()
        rate = company.valor_cambiario if company is not None else 0
    figures = books.sale_figures(sale)
    return render(request, "inventarios/receipt.html", {
        "sale": sale, "document": document_label(sale), "company": Empresa.objects.all().first(),
        "lines": lines, "payments": payments, "rate": amounts.local(rate),
        "exempt": amounts.local(figures.exempt), "base": amounts.local(figures.base),
        "vat": amounts.local(figures.vat), "vat_rate": books.rate_text(figures.rate),
        "total": amounts.local(sale.total), "total_mc": amounts.exchange(sale.total_mc),
        "change": amounts.local(sale.vuelto), "change_mc": amounts.exchange(sale.vuelto / rate if rate else 0),
        "date": timezone.localtime(sale.fecha_venta),
    })


@staff_only(SUPERVISE)
@require_GET
def day_close(request):
    asked = request.GET.get("dia", "")
    try:
        day = datetime.date.fromisoformat(asked) if asked else timezone.localdate()
        close = closing.close_day(day)
    except closing.OutOfRange as refusal:
        return render(request, "inventarios/close.html", {"error": str(refusal), "code": refusal.code}, status=400)
    except ValueError:
        return render(request, "inventarios/close.html",
                      {"error": text("close.bad_date", text=asked[:40]), "code": "close.bad_date"}, status=400)
    amounts = Amounts(exchange_places())
    return render(request, "inventarios/close.html", {
        "close": close, "day": day, "rate": amounts.local(close.rate),
        "payments": [{"row": row, "tendered": amounts.in_unit(row.tendered, row.in_exchange),
                      "local": amounts.local(row.local), "exchange": amounts.exchange(row.exchange)}
                     for row in close.payments],
        "documents": [{"row": row, "local": amounts.local(row.local), "exchange": amounts.exchange(row.exchange),
                       "paid": amounts.local(row.paid), "net": amounts.local(row.net)}
                      for row in close.documents],
        "documents_total": amounts.local(close.documents_total), "paid_total": amounts.local(close.paid_total),
        "net_total": amounts.local(close.paid_total - close.documents_total),
        "voids": [closing.void_text(row, amounts) for row in close.voids],
        "rates": [closing.rate_change_text(since, rate, amounts) for since, rate in close.rate_changes]
        + [closing.rate_text(row, amounts) for row in close.rates],
        "tills": [{"row": row, "local": amounts.local(row.local), "cash_local": amounts.local(row.cash_local),
                   "cash_exchange": amounts.exchange(row.cash_exchange),
                   "sessions": [closing.session_text(*session, amounts) for session in row.sessions]}
                  for row in close.tills],
        "cashiers": [{"name": name, "count": count, "local": amounts.local(local)} for name, count, local in close.cashiers],
        "series": [{"row": row, "text": closing.series_text(row)} for row in close.series],
        "change": amounts.local(close.change),
        "chart": closing.hours_chart(close.hours, amounts),
        "previous": day - datetime.timedelta(days=1) if day > closing.FIRST_DAY else None,
        "next": day + datetime.timedelta(days=1) if day < closing.LAST_DAY else None,
    })


# The drawer: a cashier's session at a till, its X report while open and its Z report once closed.



def report_context(record, amounts, places=None):
    """A session's figures (as a Z report keeps them) with every amount shown in its currency."""
    def shown_in(currency, value):
        if value in (None, "None"):
            return "—"
        value = Decimal(value)
        return amounts.exchange(value) if currency == drawer.EXCHANGE else amounts.local(value)

    cash = [{"currency": currency, **{name: shown_in(currency, value) for name, value in figures.items()},
             "short": Decimal(figures["diferencia"]) < 0 if figures["diferencia"] not in (None, "None") else False}
            for currency, figures in record["efectivo"].items()]
    return {
        "record": record, "cash": cash,
        "payments": [{**row, "recibido": shown_in(row["moneda"], row["recibido"]), "bs": amounts.local(Decimal(row["bs"])),
                      "mc": amounts.exchange(Decimal(row["mc"]))} for row in record["pagos"]],
        "sales_local": amounts.local(Decimal(record["ventas_bs"])),
        "sales_exchange": amounts.exchange(Decimal(record["ventas_mc"])),
        "voided": [{"documento": row["documento"], "bs": amounts.local(Decimal(row["bs"])),
                    "mc": amounts.exchange(Decimal(row["mc"]))} for row in record["anuladas"]],
        "movements": [{**row, "monto": shown_in(row["moneda"], row["monto"]),
                       "fecha": datetime.datetime.fromisoformat(row["fecha"])} for row in record["movimientos"]],
        "opened": datetime.datetime.fromisoformat(record["abierta"]),
        "closed": datetime.datetime.fromisoformat(record["cerrada"]) if record.get("cerrada") else None,
    }


def live_record(session):
    return drawer.as_record(drawer.figures(session))


@staff_only(SELL)
@require_GET
def session_page(request):
    return session_view(request)


def session_view(request, error=None, status=200, code=None):
    """The cashier's own session: open one, or see its X report, move cash and close it; `error`
    is a refusal's line, `code` its code."""
    session = drawer.open_session(request.user)
    context = {"error": error, "code": code, "session": session, "reasons": MovimientoCaja.Motivo.choices,
               "company": Empresa.objects.all().first()}
    if session is None:
        taken = SesionCaja.objects.filter(cerrada__isnull=True).values("caja_id")
        context["tills"] = Caja.objects.filter(activa=True).exclude(pk__in=taken)
        context["busy"] = Caja.objects.filter(activa=True, pk__in=taken)
    else:
        context.update(report_context(live_record(session), Amounts(exchange_places())))
    return render(request, "inventarios/session.html", context, status=status)


def drawer_post(view):
    """A drawer form posted by the cashier: a refusal is the session page with one line, never a 500."""
    def run(request, *args, **kwargs):
        try:
            return view(request, *args, **kwargs)
        except drawer.Refused as refusal:
            return session_view(request, error=str(refusal), status=409, code=refusal.code)
        except ValidationError as error:
            return session_view(request, error="; ".join(error.messages), status=409, code=code_of(error))
    return staff_only(SELL)(require_POST(run))


@drawer_post
def session_open(request):
    till_pk = request.POST.get("caja", "")
    if not (till_pk.isascii() and till_pk.isdigit() and len(till_pk) <= 18):
        raise drawer.Refused("drawer.choose_till")
    float_local = drawer.typed_amount(request.POST.get("fondo"), "Fondo Bs")
    float_exchange = drawer.typed_amount(request.POST.get("fondo_mc"), "Fondo $")
    drawer.open_till(int(till_pk), request.user, float_local, float_exchange)
    return redirect("till")


@drawer_post
def session_move(request):
    session = drawer.open_session(request.user)
    if session is None:
        raise drawer.Refused("drawer.no_open_session")
    amount = drawer.typed_amount(request.POST.get("monto"), "Monto", allow_zero=False)
    drawer.move_cash(session.pk, request.user, request.POST.get("tipo"), request.POST.get("motivo"),
                     request.POST.get("moneda") == drawer.EXCHANGE, amount, request.POST.get("nota", ""))
    return redirect("till-session")


@drawer_post
def session_close(request):
    session = drawer.open_session(request.user)
    if session is None:
        raise drawer.Refused("drawer.no_open_session")
    counted_local = drawer.typed_amount(request.POST.get("contado"), "Contado Bs")
    counted_exchange = drawer.typed_amount(request.POST.get("contado_mc"), "Contado $")
    report = drawer.close_till(session.pk, request.user, counted_local, counted_exchange)
    return redirect("till-session-report", pk=report.sesion_id)


def visible_sessions(user):
    sessions = SesionCaja.objects.select_related("caja", "cajero", "reporte_z")
    return sessions if drawer.supervises(user) else sessions.filter(cajero=user)


@staff_only(SELL)
@require_GET
def session_list(request):
    sessions = visible_sessions(request.user).order_by("-abierta", "-pk")[:200]
    return render(request, "inventarios/sessions.html", {"sessions": sessions, "company": Empresa.objects.all().first(),
                                                          "everyone": drawer.supervises(request.user)})


@staff_only(SELL)
@require_GET
def session_report(request, pk):
    """A session's X report while it is open, its Z report once it is closed: the cashier's own,
    or anyone's for a supervisor."""
    session = get_object_or_404(visible_sessions(request.user), pk=pk)
    report = getattr(session, "reporte_z", None) if session.cerrada is not None else None
    record = report.cifras if report is not None else live_record(session)
    context = report_context(record, Amounts(exchange_places()))
    context.update({"session": session, "report": report, "company": Empresa.objects.all().first()})
    return render(request, "inventarios/report.html", context)
