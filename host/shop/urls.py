from django.contrib import admin
from django.urls import include, path
from django.views.generic import RedirectView

admin.site.site_header = "Tienda de referencia"
admin.site.site_title = "Tienda"
admin.site.index_title = "Inventarios, ventas y compras"
# The admin's "Ver el sitio" opens the till, for staff who may sell there; others are not shown it.
admin.site.site_url = "/till/"
_admin_context = admin.site.each_context


def admin_context(request):
    context = _admin_context(request)
    if not request.user.has_perm("inventarios.add_venta"):
        context["site_url"] = None
    return context


admin.site.each_context = admin_context

urlpatterns = [
    # The shop has no storefront of its own: its front door is the back office.
    path("", RedirectView.as_view(pattern_name="admin:index", permanent=False)),
    path("admin/", admin.site.urls),
    # The till and the day's close, behind the admin's login.
    path("till/", include("inventarios.urls")),
]
