from django.urls import path

from . import books_views, views

urlpatterns = [
    path("", views.till_page, name="till"),
    path("productos/", views.till_products, name="till-products"),
    path("precios/", views.till_prices, name="till-prices"),
    path("catalogo/", views.till_catalogue, name="till-catalogue"),
    path("sw.js", views.till_worker, name="till-worker"),
    path("cobrar/", views.till_sell, name="till-sell"),
    path("cobrar/<str:key>/", views.till_sale_stored, name="till-sale-stored"),
    path("recibo/<int:pk>/", views.till_receipt, name="till-receipt"),
    path("cierre/", views.day_close, name="day-close"),
    path("sesion/", views.session_page, name="till-session"),
    path("sesion/abrir/", views.session_open, name="till-session-open"),
    path("sesion/movimiento/", views.session_move, name="till-session-move"),
    path("sesion/cerrar/", views.session_close, name="till-session-close"),
    path("sesiones/", views.session_list, name="till-sessions"),
    path("sesiones/<int:pk>/", views.session_report, name="till-session-report"),
    path("libros/", books_views.books_index, name="books"),
    path("libros/ventas/", books_views.sales_book, name="sales-book"),
    path("libros/compras/", books_views.purchases_book, name="purchases-book"),
]
