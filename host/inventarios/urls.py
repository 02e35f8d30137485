from django.urls import path

from . import views

urlpatterns = [
    path("", views.till_page, name="till"),
    path("productos/", views.till_products, name="till-products"),
    path("precios/", views.till_prices, name="till-prices"),
    path("cobrar/", views.till_sell, name="till-sell"),
    path("recibo/<int:pk>/", views.till_receipt, name="till-receipt"),
    path("cierre/", views.day_close, name="day-close"),
]
